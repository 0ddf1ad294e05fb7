// The progress file: which steps of an install plan are done and which failed, so an
// interrupted or failed installation resumes where it stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/json_codec.h"
#include "wizard/runtime_records.h"

namespace brenlo::install {

inline constexpr std::string_view kDefaultProgressPath = "/var/lib/brenlo-installer/progress.json";

// The file's content.
struct ProgressData {
  std::string config_hash;
  wizard::List<std::string> completed;  // each id once, in completion order
  wizard::List<wizard::StepOutcome> failed;  // the latest failure of each step not done since
  std::int64_t updated_at = 0;  // seconds since the epoch

  static constexpr auto JsonFields() {
    using R = ProgressData;
    return std::tuple{wizard::Field("config_hash", &R::config_hash), wizard::Field("completed", &R::completed),
                      wizard::Field("failed", &R::failed), wizard::Field("updated_at", &R::updated_at)};
  }
};

// Seconds since the epoch; tests replace it.
using UnixClock = std::function<std::int64_t()>;
std::int64_t UnixNow();

// The plan hash: SHA-256 over the ids sorted bytewise and joined by NUL bytes, first 8
// bytes in lower-case hex.
std::string ConfigHash(std::vector<std::string> step_ids);

class Progress {
 public:
  Progress(std::string path, std::string hash, UnixClock clock = UnixNow);

  bool IsDone(std::string_view id) const;
  // Records a completion (once) and clears the step's failures; saves.
  void MarkDone(std::string_view id);
  // Records the failure stamped with the current time, replacing an earlier one of the
  // same step; saves.
  void MarkFailed(wizard::StepOutcome outcome);
  // Forgets every completion and failure; saves.
  void Reset();

  const ProgressData& data() const { return data_; }
  const std::string& path() const { return path_; }

  // Replaces the content (used when loading).
  void Adopt(ProgressData data) { data_ = std::move(data); }

 private:
  // Writes the file atomically; a failure only means the next run cannot resume.
  void save();

  std::string path_;
  UnixClock clock_;
  ProgressData data_;
};

// The progress to use for the plan: the file's record when it reads, decodes and
// belongs to this plan, otherwise a fresh one. The file is not touched until the
// first save. An empty path keeps everything in memory.
Progress LoadProgress(const std::string& path, const std::string& hash, UnixClock clock = UnixNow);

}  // namespace brenlo::install
