/*
 * StateData helpers plus the locked State wrapper. Readers copy or encode the data under a read
 * lock, and State's writers change it under a write lock. EncodedJson caches the encoded text
 * against a generation count, so repeated reads share one string until the count moves.
 */
#include "wizard/state.h"

#include <algorithm>

namespace brenlo::wizard {

void StateData::MarkCompleted(std::string_view step_id) {
  if (std::find(completed_steps.begin(), completed_steps.end(), step_id) != completed_steps.end()) return;
  completed_steps.emplace_back(step_id);
}

std::optional<TLSCertificate> StateData::FindCert(std::string_view id) const {
  for (const auto& cert : certificates) {
    if (cert.id == id) return cert;
  }
  return std::nullopt;
}

std::shared_ptr<const std::string> State::EncodedJson() const {
  {
    std::lock_guard guard(encoded_mutex_);
    // A cached text is reused only while generation_ still equals the count it was encoded at.
    if (encoded_ && encoded_generation_ == generation_.load(std::memory_order_acquire)) return encoded_;
  }
  std::shared_ptr<const std::string> text;
  std::uint64_t generation = 0;
  {
    // No writer holds the lock now, so the count read here belongs to this content.
    auto lock = ReadLock();
    generation = generation_.load(std::memory_order_acquire);
    text = std::make_shared<const std::string>(EncodeJson(static_cast<const StateData&>(*this)));
  }
  std::lock_guard guard(encoded_mutex_);
  // Two callers may encode at once; text from an older count never replaces a newer one.
  if (!encoded_ || generation >= encoded_generation_) {
    encoded_ = text;
    encoded_generation_ = generation;
  }
  return text;
}

StateData State::Snapshot() const {
  auto lock = ReadLock();
  return static_cast<const StateData&>(*this);
}

void State::AppendLog(LogMessage message, const std::function<void(const LogMessage&)>& announce) {
  auto lock = WriteLock();
  if (announce) announce(message);
  // Trimming starts once more than kLogBufLimit lines are held, dropping the oldest kLogBufDrop in
  // one erase rather than one per append.
  if (log_buf.size() > kLogBufLimit) {
    log_buf.erase(log_buf.begin(), log_buf.begin() + kLogBufDrop);
  }
  log_buf.push_back(std::move(message));
}

void State::ResetRuntime() {
  auto lock = WriteLock();
  installing = false;
  done = false;
  error.clear();
  log_buf.SetNull();
  report.reset();
}

void State::MarkAllCompleted(std::vector<std::string> step_ids, std::string step) {
  auto lock = WriteLock();
  completed_steps = List<std::string>(std::move(step_ids));
  completed_steps.MarkPresent();
  current_step = std::move(step);
}

template Json ToJson<StateData>(const StateData&);
template Status MergeJson<StateData>(const Json&, StateData&);

}  // namespace brenlo::wizard
