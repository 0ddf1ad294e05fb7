/*
 * Writes each log message to an append-only journal file as "clock [step] text" lines, masking
 * every registered secret first, and echoes the message to the console when asked. All public
 * methods take the one mutex, and the *Locked helpers assume it is already held. Script output
 * that arrives in pieces goes through Raw, which keeps in held_ a tail that could be the start of
 * a secret. A runner message, a chunk from another step, or Close writes that tail out first, so
 * lines keep their order.
 */
#include "install/journal.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "common/files.h"
#include "common/local_time.h"
#include "wizard/text.h"

namespace brenlo::install {
namespace {

void ReplaceAll(std::string& text, const std::string& from, std::string_view to) {
  // The search resumes after the inserted replacement, so a replacement that contains the searched
  // text is not replaced again and the loop ends.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

void RotateIfLarge(const std::string& path) {
  struct stat st {};
  // A missing file, or one at or below the limit, is left as it is. The rename replaces any
  // earlier "<path>.1", so only one older journal is kept.
  if (::stat(path.c_str(), &st) != 0 || st.st_size <= kJournalRotateAbove) return;
  const std::string old = path + ".1";
  ::rename(path.c_str(), old.c_str());
}

}  // namespace

std::string FormatJournalLines(std::string_view clock, std::string_view step, std::string_view text) {
  const std::string tag = step.empty() ? std::string("-") : std::string(step);
  std::string out;
  for (;;) {
    const size_t end = text.find('\n');
    const std::string_view piece = text.substr(0, end);
    char head[32];
    std::snprintf(head, sizeof head, "%.*s [", static_cast<int>(clock.size()), clock.data());
    out += head;
    out += tag;
    // The step is padded to ten columns so the texts line up: step "net" gives "[net       ] ".
    if (tag.size() < 10) out.append(10 - tag.size(), ' ');
    out += "] ";
    out += piece;
    out += '\n';
    if (end == std::string_view::npos) break;
    // Each newline starts another prefixed line. Text that ends in a newline therefore yields a
    // last line holding only the prefix.
    text.remove_prefix(end + 1);
  }
  return out;
}

Journal::Journal(JournalOptions options)
    : out_(options.out), err_(options.err), verbose_(options.verbose) {
  if (!options.path.empty()) open(options.path);
}

Journal::~Journal() { Close(); }

void Journal::open(const std::string& path) {
  // The folder and then the file are tried, in that order. If either fails, fd_ stays at -1 and
  // only the console is written.
  if (Status dir = MakeDirs(DirName(path), 0755); !dir) {
    *err_ << "предупреждение: каталог для журнала недоступен (" << dir.error()
          << "); журнал только в консоли\n" << std::flush;
    return;
  }
  RotateIfLarge(path);
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    *err_ << "предупреждение: журнал " << path << " недоступен (open " << path << ": "
          << ::strerror(errno) << "); журнал только в консоли\n" << std::flush;
    return;
  }
  WriteAll(fd_, "\n═══ установка запущена " + Rfc3339Local(std::time(nullptr)) + " ═══\n");
}

void Journal::Redact(const std::vector<std::string>& texts) {
  std::lock_guard lock(mutex_);
  auto add = [this](std::string_view text) {
    // The length test uses the trimmed text, but the text is stored untrimmed, so it must appear
    // exactly as registered to match.
    if (wizard::TrimSpace(text).size() <= 5) return;
    if (std::find(secrets_.begin(), secrets_.end(), text) != secrets_.end()) return;
    secrets_.emplace_back(text);
    longest_secret_ = std::max(longest_secret_, text.size());
  };
  for (const auto& text : texts) {
    add(text);
    if (text.find('\n') == std::string::npos) continue;
    // Each line is trimmed before it is registered, so a key printed line by line with different
    // indentation still matches.
    for (std::string_view rest = text; !rest.empty();) {
      const size_t end = rest.find('\n');
      std::string_view line = wizard::TrimSpace(rest.substr(0, end));
      if (line.rfind("-----", 0) != 0) add(line);  // PEM armour lines are no secret
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
  }
}

std::string Journal::redactLocked(std::string text) const {
  for (const auto& secret : secrets_) ReplaceAll(text, secret, "***");
  return text;
}

void Journal::Step(const wizard::LogMessage& message) { write(message, true); }

void Journal::Raw(const wizard::LogMessage& message, bool ends_line) {
  std::lock_guard lock(mutex_);
  if (!held_.text.empty() && held_.step != message.step) flushHeldLocked();
  wizard::LogMessage whole = message;
  // Text held from the previous chunk of the same step goes in front, so a secret split across
  // chunks is whole again before masking.
  whole.text = std::exchange(held_.text, {}) + message.text;
  if (!ends_line && longest_secret_ > 1) {
    // A secret that starts in the last longest-1 bytes may go on in the next chunk.
    const size_t keep = std::min(whole.text.size(), longest_secret_ - 1);
    // Example: the longest secret is 8 bytes and the joined text is 20 bytes. Then keep is 7, the
    // cut starts at 13, and bytes 13 to 19 are held. If a secret straddles 13, the cut moves back
    // to that secret's start and more is held.
    const size_t cut = safeCutLocked(whole.text, whole.text.size() - keep);
    held_ = wizard::LogMessage{message.level, whole.text.substr(cut), message.step};
    whole.text.resize(cut);
  }
  writeLocked(whole, verbose_);
}

// Moves `cut` back to the start of any secret that the cut would split, so that
// both parts are masked as the whole would be.
size_t Journal::safeCutLocked(std::string_view text, size_t cut) const {
  // The pass repeats because moving the cut back can make another, longer secret straddle the new
  // position.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& secret : secrets_) {
      // The search starts secret.size()-1 bytes before the cut, so it finds only occurrences that
      // could reach past the cut. Any hit that starts before the cut therefore straddles it.
      const size_t from = cut >= secret.size() ? cut - secret.size() + 1 : 0;
      const size_t at = text.find(secret, from);
      if (at != std::string_view::npos && at < cut && at + secret.size() > cut) {
        cut = at;
        moved = true;
      }
    }
  }
  return cut;
}

void Journal::flushHeldLocked() {
  if (held_.text.empty()) return;
  // Held text is written with the verbose echo, as Raw would have written it.
  writeLocked(std::exchange(held_, {}), verbose_);
}

bool Journal::isSecretLocked(std::string_view text) const {
  for (const auto& secret : secrets_) {
    if (text == secret) return true;
  }
  return false;
}

void Journal::write(const wizard::LogMessage& message, bool echo) {
  std::lock_guard lock(mutex_);
  flushHeldLocked();
  writeLocked(message, echo);
}

void Journal::writeLocked(const wizard::LogMessage& message, bool echo) {
  // A line that is nothing but a secret says nothing once masked: it is left out.
  if (isSecretLocked(message.text)) return;
  // Each mask runs on the output of the masks before it. A later secret that contains an earlier
  // one may therefore no longer match.
  const std::string text = redactLocked(message.text);
  // An empty message writes nothing to either the file or the console.
  if (text.empty()) return;
  if (fd_ >= 0) {
    WriteAll(fd_, FormatJournalLines(LocalTimeText(std::time(nullptr), "%H:%M:%S"), message.step, text));
  }
  if (echo) {
    // Messages with level "error" go to the error console; all others go to the normal one.
    std::ostream& console = message.level == "error" ? *err_ : *out_;
    console << text << '\n' << std::flush;
  }
}

Status Journal::Close() {
  std::lock_guard lock(mutex_);
  // Held text is written before the descriptor closes, so the last chunk of a script still reaches
  // the file.
  flushHeldLocked();
  if (fd_ < 0) return Status::Ok();
  const int rc = ::close(fd_);
  // fd_ is reset even when close fails. Later messages then go only to the console, and a second
  // Close returns Ok.
  fd_ = -1;
  if (rc != 0) return Error{std::string("close journal: ") + ::strerror(errno)};
  return Status::Ok();
}

bool Journal::has_file() const {
  std::lock_guard lock(mutex_);
  return fd_ >= 0;
}

}  // namespace brenlo::install
