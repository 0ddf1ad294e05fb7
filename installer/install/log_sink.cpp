/*
 * Routes each log line to whichever targets are present. When there is a state, it records the
 * line and the broadcaster sends it to viewers from inside the AppendLog callback. Without a
 * state, the broadcaster sends it directly. The journal receives the line last, either as a runner
 * step or as raw script output.
 */
#include "install/log_sink.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace brenlo::install {
namespace {

// Runner messages are echoed to the console always; script output only when verbose,
// and it may stop in the middle of a line.
enum class Echo { kAlways, kWhenVerbose, kWhenVerboseMidLine };

void Deliver(const LogTargets& targets, const wizard::LogMessage& message, Echo echo) {
  if (targets.state) {
    // The viewers hear of the line while the state takes it (see FollowLog).
    targets.state->AppendLog(message, [&targets](const wizard::LogMessage& line) {
      if (targets.broadcaster) targets.broadcaster->Send(line);
    });
  } else if (targets.broadcaster) {
    targets.broadcaster->Send(message);
  }
  if (!targets.journal) return;
  if (echo == Echo::kAlways) targets.journal->Step(message);
  else targets.journal->Raw(message, echo == Echo::kWhenVerbose);
}

std::string FormatV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  // vsnprintf consumes a va_list, so the size is measured on a copy and the original is kept for
  // the real write.
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error and an empty result both give an empty text.
  if (size <= 0) return {};
  std::vector<char> buf(static_cast<size_t>(size) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(size));
}

}  // namespace

LogFollow FollowLog(const wizard::State& state, Broadcaster& broadcaster, SubscriberQueue::Listener listener) {
  LogFollow follow;
  // The read lock is held while subscribing and copying. A line appended through Deliver therefore
  // appears either in the copy or in the queue, never in both.
  auto lock = state.ReadLock();
  follow.queue = broadcaster.Subscribe(std::move(listener));
  follow.replay.assign(state.log_buf.begin(), state.log_buf.end());
  return follow;
}

void Log(const LogTargets& targets, std::string_view level, std::string_view step, std::string_view text) {
  Deliver(targets, wizard::LogMessage{std::string(level), std::string(text), std::string(step)}, Echo::kAlways);
}

void Logf(const LogTargets& targets, std::string_view level, std::string_view step, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  Log(targets, level, step, text);
}

void ScriptWriter::Write(std::string_view chunk) {
  // Example: "done\r\n" becomes "done" with ends_line true. "progress 40%" without a line end goes
  // to the journal as a mid-line chunk, so its tail may be held back.
  const bool ends_line = !chunk.empty() && (chunk.back() == '\n' || chunk.back() == '\r');
  while (!chunk.empty() && (chunk.back() == '\n' || chunk.back() == '\r')) chunk.remove_suffix(1);
  Deliver(targets_, wizard::LogMessage{"info", std::string(chunk), step_},
          ends_line ? Echo::kWhenVerbose : Echo::kWhenVerboseMidLine);
}

}  // namespace brenlo::install
