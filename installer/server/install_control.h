// Starting installations from the wizard: the refusal while one runs, the log trim
// and separator, the payload unpacking, the journal, and the background thread that
// runs the installation on the state object that was current when it started.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "install/broadcaster.h"
#include "server/config.h"
#include "server/state_slot.h"

namespace brenlo::install {
class Journal;
struct RunnerOptions;
}  // namespace brenlo::install

namespace brenlo::server {

// The log entry put between the lines of an earlier run and those of a new one.
inline constexpr std::string_view kRetrySeparator = "──────── Новая попытка установки ────────";
// A log longer than this is cut to its newest kLogKeptOnRestart entries on a new start.
inline constexpr size_t kLogTrimAbove = 4000;
inline constexpr size_t kLogKeptOnRestart = 1000;

class InstallControl {
 public:
  InstallControl(const Config& config, StateSlot& states, install::Broadcaster& broadcaster)
      : config_(config), states_(states), broadcaster_(broadcaster) {}
  // Waits for a running installation to end: it uses the broadcaster and the state.
  ~InstallControl();
  InstallControl(const InstallControl&) = delete;
  InstallControl& operator=(const InstallControl&) = delete;

  // Why a start was refused: the HTTP status and the operator's message.
  struct Refusal {
    int status;
    std::string error;
  };

  // Claims the current state for a new installation, unpacks the payloads and starts
  // it in the background. Refused with 409 and nothing changed when an installation is
  // already running; with 500 when the payloads cannot be unpacked safely (the state
  // then holds the error and is not installing).
  std::optional<Refusal> Start();

  // Waits until the background thread of the last installation has ended.
  void WaitIdle();

 private:
  // Steps 1-5 of a start, under the state's write lock; false when one is running.
  bool Claim(wizard::State& state) const;
  void Launch(std::shared_ptr<wizard::State> state);
  std::thread StartThread(std::shared_ptr<wizard::State> state, std::shared_ptr<install::Journal> journal,
                          install::RunnerOptions options);
  void RecordCrash(wizard::State& state, install::Journal& journal, const std::string& what);

  const Config& config_;
  StateSlot& states_;
  install::Broadcaster& broadcaster_;
  std::mutex thread_mutex_;
  std::thread thread_;
};

// The port of a listen address ("host:port"): the decimal number after the last ':',
// or 0 when there is none above 0.
std::int64_t ListenPort(std::string_view listen_addr);

}  // namespace brenlo::server
