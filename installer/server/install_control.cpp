/*
 * Starts an installation from the wizard. Start claims the current state while holding the slot's
 * install hold, unpacks the embedded payloads, and Launch runs install::Runner on a single
 * background thread. The state's installing flag blocks a second start; each failure after the
 * claim clears it and records an error, so the wizard is not left stuck. After the run, crashed or
 * not, the thread stores a report in the state and closes the journal. thread_mutex_ serializes
 * joining and replacing that one thread.
 */
#include "server/install_control.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "common/diag_log.h"
#include "install/journal.h"
#include "install/payloads.h"
#include "install/log_sink.h"
#include "install/runner.h"
#include "wizard/state_secrets.h"

namespace brenlo::server {
namespace {

// Example: a log of 4500 entries loses its oldest 3500. The separator is added only when earlier
// entries remain, so a first run starts without one.
void TrimForNewRun(wizard::StateData& state) {
  auto& log = state.log_buf;
  if (log.size() > kLogTrimAbove) log.erase(log.begin(), log.end() - kLogKeptOnRestart);
  if (!log.empty()) log.push_back({"info", std::string(kRetrySeparator), "install"});
}

// The configured password is always listed for redaction; REPO_PASS from the environment is added
// only when it is set.
std::vector<std::string> JournalSecrets(const Config& config) {
  std::vector<std::string> secrets{config.password};
  if (const char* repo_pass = std::getenv("REPO_PASS"); repo_pass != nullptr) secrets.emplace_back(repo_pass);
  return secrets;
}

}  // namespace

// "host:8080" gives 8080. "[::1]:443" gives 443 because the last ':' is used. "host", "host:" and
// "host:80x" give 0: there is no colon, from_chars fails, or characters are left over.
std::int64_t ListenPort(std::string_view listen_addr) {
  const size_t colon = listen_addr.rfind(':');
  if (colon == std::string_view::npos) return 0;
  const std::string_view text = listen_addr.substr(colon + 1);
  std::int64_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port <= 0) return 0;
  return port;
}

InstallControl::~InstallControl() { WaitIdle(); }

void InstallControl::WaitIdle() {
  std::lock_guard lock(thread_mutex_);
  if (thread_.joinable()) thread_.join();
}

// The check and the flag change happen under one write lock, so two concurrent starts cannot both
// pass. The port is recorded only when the listen address yields one.
bool InstallControl::Claim(wizard::State& state) const {
  auto lock = state.WriteLock();
  if (state.installing) return false;
  TrimForNewRun(state);
  state.error.clear();
  state.done = false;
  state.installing = true;  // a second start is refused from here on
  if (const std::int64_t port = ListenPort(config_.listen_addr); port > 0) state.installer_port = port;
  return true;
}

std::optional<InstallControl::Refusal> InstallControl::Start() {
  std::shared_ptr<wizard::State> state;
  {
    // Current and Claim both run while this hold is kept.
    auto hold = states_.HoldForInstall();
    state = states_.Current();
    if (!Claim(*state)) return Refusal{409, "installation already running"};
  }
  const Status unpacked = install::PrepareEmbeddedSources(config_, install::PayloadTargets{config_.payload_root},
                                                          [](std::string_view line) { DiagLog(line); });
  // The claim is undone before refusing, so a later start can try again once the folder is dealt
  // with.
  if (!unpacked) {
    // Root would run what lands in these folders: no installation with them.
    const std::string error = "Установка не начата: " + unpacked.error() +
                              ". Удалите этот каталог (или перезагрузите сервер) и начните установку снова.";
    DiagLog("install start: " + unpacked.error());
    auto write = state->WriteLock();
    state->installing = false;
    state->error = error;
    return Refusal{500, error};
  }
  Launch(std::move(state));
  return std::nullopt;
}

void InstallControl::Launch(std::shared_ptr<wizard::State> state) {
  // The journal masks the config and environment secrets and the secret texts taken from the state
  // under a read lock.
  auto journal = std::make_shared<install::Journal>(config_.journal_path, config_.verbose);
  journal->Redact(JournalSecrets(config_));
  std::vector<std::string> secrets;
  {
    auto read = state->ReadLock();
    secrets = wizard::SecretTexts(*state);
  }
  journal->Redact(secrets);
  install::RunnerOptions options = config_.runner_options ? *config_.runner_options : install::RunnerOptions{};

  // The lock covers both the join and the assignment, so WaitIdle and a concurrent Launch never
  // act on thread_ at the same time.
  std::lock_guard lock(thread_mutex_);
  // The thread of an earlier run has at most its journal left to close.
  if (thread_.joinable()) thread_.join();
  // std::thread's constructor throws std::system_error when no thread can be created.
  try {
    thread_ = StartThread(state, journal, std::move(options));
  } catch (const std::system_error& e) {
    // Without its thread the claimed state would stay "installing" for good.
    auto write = state->WriteLock();
    state->installing = false;
    state->error = std::string("install thread: ") + e.what();
  }
}

std::thread InstallControl::StartThread(std::shared_ptr<wizard::State> state,
                                        std::shared_ptr<install::Journal> journal,
                                        install::RunnerOptions options) {
  // Capturing this relies on the destructor joining the thread. The shared_ptrs keep the state and
  // the journal alive for the whole run.
  return std::thread([this, state = std::move(state), journal, options = std::move(options)]() mutable {
    std::optional<std::string> crash;
    try {
      install::Runner runner(*state, &broadcaster_, journal.get(), std::move(options));
      runner.Run();
    } catch (const std::exception& e) {
      crash = e.what();
    } catch (...) {
      crash = "unknown exception";
    }
    // The crash is recorded before the report is built, so the report sees the cleared flag and
    // the error.
    if (crash) RecordCrash(*state, *journal, *crash);
    // Completed or stopped, the run leaves its report in the state.
    wizard::Report report = report::BuildReport(*state, config_.report_probes);
    {
      auto write = state->WriteLock();
      state->report = std::move(report);
    }
    if (Status closed = journal->Close(); !closed) DiagLog("closing the install journal: " + closed.error());
  });
}

// Whatever escaped the runner must not leave the state "installing" until restart.
void InstallControl::RecordCrash(wizard::State& state, install::Journal& journal, const std::string& what) {
  DiagLog("install thread: " + what);
  const std::string error = "Установка прервана внутренней ошибкой установщика: " + what;
  install::Log({&broadcaster_, &state, &journal}, "error", "done", "✗ " + error);
  auto write = state.WriteLock();
  state.installing = false;
  state.error = error;
}

}  // namespace brenlo::server
