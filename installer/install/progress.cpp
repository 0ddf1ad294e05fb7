/*
 * Keeps the completed and failed step ids of one plan and rewrites the whole record as indented
 * JSON after every change. ConfigHash names the plan, LoadProgress adopts a stored record only
 * when its hash matches, and each MarkDone, MarkFailed or Reset call saves at once.
 */
#include "install/progress.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "common/files.h"

namespace brenlo::install {
namespace {

std::string HexPrefix(const unsigned char* bytes, size_t count) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two hex digits per byte, high nibble first, so the 8 bytes of ConfigHash give 16 characters.
  for (size_t i = 0; i < count; ++i) {
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0xf];
  }
  return out;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string ConfigHash(std::vector<std::string> step_ids) {
  // Sorting makes the hash independent of plan order, and the NUL separator keeps {"ab","c"} and
  // {"a","bc"} apart.
  std::sort(step_ids.begin(), step_ids.end());
  std::string joined;
  for (size_t i = 0; i < step_ids.size(); ++i) {
    if (i > 0) joined += '\0';
    joined += step_ids[i];
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(joined.data(), joined.size(), digest, &size, EVP_sha256(), nullptr);
  return HexPrefix(digest, 8);
}

Progress::Progress(std::string path, std::string hash, UnixClock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {
  data_.config_hash = std::move(hash);
}

bool Progress::IsDone(std::string_view id) const {
  return std::find(data_.completed.begin(), data_.completed.end(), id) != data_.completed.end();
}

void Progress::MarkDone(std::string_view id) {
  if (!IsDone(id)) data_.completed.emplace_back(id);
  // A step that succeeds stops counting as failed, whatever an earlier run recorded.
  std::erase_if(data_.failed, [&](const wizard::StepOutcome& f) { return f.id == id; });
  save();
}

void Progress::MarkFailed(wizard::StepOutcome outcome) {
  outcome.at = clock_();
  auto same = std::find_if(data_.failed.begin(), data_.failed.end(),
                           [&](const wizard::StepOutcome& f) { return f.id == outcome.id; });
  if (same != data_.failed.end()) *same = std::move(outcome);
  else data_.failed.push_back(std::move(outcome));
  save();
}

void Progress::Reset() {
  data_.completed.clear();
  data_.failed.clear();
  save();
}

void Progress::save() {
  // An empty path keeps the record in memory only; a folder or write failure is ignored, and the
  // time stamp is set before encoding.
  if (path_.empty()) return;
  data_.updated_at = clock_();
  if (!MakeDirs(DirName(path_), 0755)) return;
  const std::string text = wizard::EncodeJson(data_, {.style = wizard::JsonStyle::kIndented});
  WriteFileAtomic(path_, text, 0600);
}

Progress LoadProgress(const std::string& path, const std::string& hash, UnixClock clock) {
  Progress progress(path, hash, std::move(clock));
  const std::optional<std::string> text = path.empty() ? std::nullopt : ReadFile(path);
  if (!text) return progress;
  ProgressData stored;
  // A record that does not decode, or that belongs to another plan, is not adopted, and the fresh
  // progress overwrites that file at its first save.
  if (!wizard::DecodeJson(*text, stored) || stored.config_hash != hash) return progress;
  progress.Adopt(std::move(stored));
  return progress;
}

}  // namespace brenlo::install
