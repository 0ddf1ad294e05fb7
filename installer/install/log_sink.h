// Where every install log line goes: the live viewers (broadcaster), the state's
// in-memory log and the journal. Runner messages and script output differ only in
// their level and in whether the journal echoes them to the console.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "install/broadcaster.h"
#include "install/journal.h"
#include "wizard/runtime_records.h"
#include "wizard/state.h"

namespace brenlo::install {

// Any destination may be absent.
struct LogTargets {
  Broadcaster* broadcaster = nullptr;
  wizard::State* state = nullptr;
  Journal* journal = nullptr;
};

// What a new viewer of the log starts with: the lines logged so far and a queue that
// receives every later one. Taken together under the state's lock, which every line
// passes through on its way to the viewers, so no line is missed or seen twice.
struct LogFollow {
  std::vector<wizard::LogMessage> replay;
  Broadcaster::Queue queue;
};
LogFollow FollowLog(const wizard::State& state, Broadcaster& broadcaster, SubscriberQueue::Listener listener = {});

// A runner message to every destination; the journal always echoes it.
void Log(const LogTargets& targets, std::string_view level, std::string_view step, std::string_view text);

// Log with the text formatted printf-style.
void Logf(const LogTargets& targets, std::string_view level, std::string_view step, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Turns a script's output, chunk by chunk, into "info" messages of one step.
class ScriptWriter {
 public:
  ScriptWriter(LogTargets targets, std::string step) : targets_(targets), step_(std::move(step)) {}

  // One chunk as delivered by the pipe: trailing line ends are dropped and the rest
  // becomes one message. Never fails.
  void Write(std::string_view chunk);

 private:
  LogTargets targets_;
  std::string step_;
};

}  // namespace brenlo::install
