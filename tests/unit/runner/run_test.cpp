// One install run: log lines, state fields, the progress file and resuming.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "runner_fixture.h"

namespace brenlo::install::testing {
namespace {

using wizard::LogMessage;
using wizard::StateData;
using wizard::StepOutcome;

// The size is asserted first, so a length mismatch returns before the loop could index past the
// end of either list. All six fields are compared one by one.
void ExpectOutcomes(const std::vector<StepOutcome>& got, const std::vector<StepOutcome>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].id, want[i].id);
    EXPECT_EQ(got[i].label, want[i].label);
    EXPECT_EQ(got[i].critical, want[i].critical);
    EXPECT_EQ(got[i].error, want[i].error);
    EXPECT_EQ(got[i].repair, want[i].repair);
    EXPECT_EQ(got[i].at, want[i].at);
  }
}

// Progress is loaded under the hash of a plan, so a caller must pass exactly the step list the run
// used.
Progress ProgressOf(const RunFixture& f, const std::vector<std::string>& plan) {
  return LoadProgress(f.progress_path, ConfigHash(plan));
}

// With nothing selected the run has the six always-present steps. Each logs a start line and a
// success line, between a start banner and a done banner.
TEST(RunnerRun, CleanRunLogsEveryStepAndEndsDone) {
  RunFixture f;
  const auto log = WithoutElapsed(f.Run());
  const std::vector<LogMessage> want = {
      {"step", "━━━ Начало установки ━━━", "start"},
      {"step", "▶ Пользователи", "users"},
      {"success", "✓ Пользователи — готово", "users"},
      {"step", "▶ Базовая защита (SSH/IPv6)", "harden"},
      {"success", "✓ Базовая защита (SSH/IPv6) — готово", "harden"},
      {"step", "▶ Настройка nginx и TLS", "admin_services"},
      {"success", "✓ Настройка nginx и TLS — готово", "admin_services"},
      {"step", "▶ Auth модуль (fwadmin + /auth/)", "auth"},
      {"success", "✓ Auth модуль (fwadmin + /auth/) — готово", "auth"},
      {"step", "▶ Main Admin (платформа, /main/)", "main"},
      {"success", "✓ Main Admin (платформа, /main/) — готово", "main"},
      {"step", "▶ firewall-sync (+ панель управления портами)", "firewall"},
      {"success", "✓ firewall-sync (+ панель управления портами) — готово", "firewall"},
      {"step", "━━━ Установка завершена за Ns ━━━", "done"},
  };
  EXPECT_EQ(log, want);
  const StateData s = f.capture.state.Snapshot();
  EXPECT_FALSE(s.installing);
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.step_failures.empty());
  // The same lines reached the live viewer and the journal.
  EXPECT_EQ(f.capture.Viewed().size(), want.size());
  EXPECT_EQ(f.capture.JournalLines().size(), want.size());
  // After a clean run `f.ran` is the full plan, so it can serve both as the plan to hash and as
  // the expected list of completed steps.
  const Progress progress = ProgressOf(f, f.ran);
  EXPECT_EQ(std::vector<std::string>(progress.data().completed), f.ran);
  EXPECT_TRUE(progress.data().failed.empty());
}

TEST(RunnerRun, CriticalFailureStopsTheRun) {
  RunFixture f;
  // A failure left in the state from before must not survive: after the run `step_failures` holds
  // only the new one.
  f.Select([](StateData& s) { s.step_failures = {StepOutcome{.id = "old"}}; });
  f.failures["admin_services"] = "exit status 3";
  const auto log = WithoutElapsed(f.Run());

  // `admin_services` is critical, so auth, main and firewall never run.
  EXPECT_EQ(f.ran, (std::vector<std::string>{"users", "harden", "admin_services"}));
  const std::vector<LogMessage> tail(log.end() - 3, log.end());
  const std::vector<LogMessage> want_tail = {
      {"step", "▶ Настройка nginx и TLS", "admin_services"},
      {"error", "✗ Ошибка: exit status 3", "admin_services"},
      {"error", "━━━ Установка прервана на критическом шаге (Ns) ━━━", "done"},
  };
  EXPECT_EQ(tail, want_tail);

  const StateData s = f.capture.state.Snapshot();
  EXPECT_FALSE(s.installing);
  EXPECT_FALSE(s.done);
  EXPECT_EQ(s.error, "Step admin_services failed: exit status 3");
  const StepOutcome failure{"admin_services", "Настройка nginx и TLS", true, "exit status 3", "", 0};
  ExpectOutcomes(s.step_failures, {failure});

  // The hash uses the whole six-step plan even though only three steps ran, because progress is
  // keyed by the planned list, not the executed one.
  const std::vector<std::string> plan = {"users", "harden", "admin_services", "auth", "main", "firewall"};
  const Progress progress = ProgressOf(f, plan);
  EXPECT_EQ(std::vector<std::string>(progress.data().completed), (std::vector<std::string>{"users", "harden"}));
  StepOutcome stamped = failure;
  stamped.at = kFixedTime;
  ExpectOutcomes(progress.data().failed, {stamped});
}

// WireGuard and OpenVPN TCP are non-critical. Both fail, yet every later step still runs. The run
// ends done, with a count in `error` and a repair command per failure that names its step id.
TEST(RunnerRun, NonCriticalFailuresAreCountedAndTheRunGoesOn) {
  RunFixture f;
  f.Select([](StateData& s) {
    s.components.vpn_server = true;
    s.vpn_components.wireguard = true;
    s.vpn_components.openvpn_tcp = true;
  });
  f.failures["wireguard"] = "exit status 1";
  f.failures["openvpn_tcp"] = "signal: killed";
  const auto log = WithoutElapsed(f.Run());

  EXPECT_EQ(f.ran, (std::vector<std::string>{"users", "harden", "system", "wireguard", "openvpn_tcp", "ufw",
                                             "admin_services", "auth", "main", "serveradmin", "firewall"}));
  const std::vector<LogMessage> wireguard_lines = {
      {"step", "▶ WireGuard сервер", "wireguard"},
      {"error", "✗ WireGuard сервер не установлен: exit status 1", "wireguard"},
      {"info", "  установка продолжается; починить вручную: brenlo-installer component install wireguard",
       "wireguard"},
  };
  // `std::search` only requires the three WireGuard lines to appear next to each other somewhere
  // in the log, not at a fixed position.
  EXPECT_NE(std::search(log.begin(), log.end(), wireguard_lines.begin(), wireguard_lines.end()), log.end());
  const std::vector<LogMessage> tail(log.end() - 3, log.end());
  const std::vector<LogMessage> want_tail = {
      {"error", "━━━ Установка завершена за Ns, но 2 компонент(ов) не встало ━━━", "done"},
      {"error", "  • WireGuard сервер — exit status 1", "done"},
      {"error", "  • OpenVPN TCP — signal: killed", "done"},
  };
  EXPECT_EQ(tail, want_tail);

  const StateData s = f.capture.state.Snapshot();
  EXPECT_FALSE(s.installing);
  EXPECT_TRUE(s.done);
  // Here `error` carries a summary that points to the report, not the text of a step's error as a
  // critical failure would.
  EXPECT_EQ(s.error, "Не установлено компонентов: 2 — см. отчёт");
  ExpectOutcomes(s.step_failures,
                 {{"wireguard", "WireGuard сервер", false, "exit status 1",
                   "brenlo-installer component install wireguard", 0},
                  {"openvpn_tcp", "OpenVPN TCP", false, "signal: killed",
                   "brenlo-installer component install openvpn_tcp", 0}});
}

// The first run stops at `admin_services` after `users` and `harden` completed. The second run,
// with the failure removed, skips those two, runs the rest, counts the skips at the end, and
// leaves all six completed with no failures recorded.
TEST(RunnerRun, SecondRunResumesAtTheFailedStep) {
  RunFixture f;
  f.failures["admin_services"] = "exit status 3";
  f.Run();
  // Without clearing, the injected failure would stop the second run at the same step.
  f.failures.clear();
  const auto log = WithoutElapsed(f.Run());

  EXPECT_EQ(f.ran, (std::vector<std::string>{"admin_services", "auth", "main", "firewall"}));
  ASSERT_GE(log.size(), 3u);
  const std::vector<LogMessage> head(log.begin(), log.begin() + 3);
  const std::vector<LogMessage> want_head = {
      {"step", "━━━ Начало установки ━━━", "start"},
      {"info", "↷ Пользователи — уже выполнен, пропускаем", "users"},
      {"info", "↷ Базовая защита (SSH/IPv6) — уже выполнен, пропускаем", "harden"},
  };
  EXPECT_EQ(head, want_head);
  const std::vector<LogMessage> tail(log.end() - 2, log.end());
  const std::vector<LogMessage> want_tail = {
      {"info", "Пропущено ранее выполненных шагов: 2", "done"},
      {"step", "━━━ Установка завершена за Ns ━━━", "done"},
  };
  EXPECT_EQ(tail, want_tail);

  const StateData s = f.capture.state.Snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.step_failures.empty());
  const Progress progress = ProgressOf(f, {"users", "harden", "admin_services", "auth", "main", "firewall"});
  EXPECT_EQ(progress.data().completed.size(), 6u);
  EXPECT_TRUE(progress.data().failed.empty());
}

// A repeated run of the same plan skips all six steps and logs the count once. Selecting another
// component changes the plan, so its hash no longer matches the stored progress and everything
// runs again with no skip line.
TEST(RunnerRun, OnlyTheSamePlanSkipsCompletedSteps) {
  struct Case {
    std::string name;
    std::function<void(StateData&)> change;
    std::vector<std::string> want_ran;
    bool want_skip_line;
  };
  const std::vector<Case> cases = {
      {"same plan: everything is skipped", [](StateData&) {}, {}, true},
      {"another component: a new plan runs from the start",
       [](StateData& s) { s.components.web_admin = true; },
       {"users", "harden", "admin_services", "auth", "main", "webadmin", "firewall"}, false},
  };
  for (const auto& c : cases) {
    RunFixture f;
    f.Run();
    f.Select(c.change);
    // This log is not passed through `WithoutElapsed`; the skip line has no seconds in it, so it
    // compares as is.
    const auto log = f.Run();
    EXPECT_EQ(f.ran, c.want_ran) << c.name;
    const LogMessage skip_line{"info", "Пропущено ранее выполненных шагов: 6", "done"};
    EXPECT_EQ(std::count(log.begin(), log.end(), skip_line), c.want_skip_line ? 1 : 0) << c.name;
    EXPECT_TRUE(f.capture.state.Snapshot().done) << c.name;
  }
}

// Every operation tries to take the write lock itself. If the runner held the state lock while a
// step ran, `TryWriteLock` would fail and that step would error. Each operation also checks that
// `installing` is set.
TEST(RunnerRun, NoStateLockIsHeldWhileAStepRuns) {
  RunFixture f;
  RunnerOptions options = f.Options();
  std::vector<std::string> problems;
  for (const std::string& id : kAllStepIds) {
    options.operations[id] = [&problems, id](Runner& runner) -> Status {
      auto lock = runner.state().TryWriteLock();
      if (!lock.owns_lock()) return Error{"state is locked during " + id};
      // Problems are collected instead of returned, so the run goes on and every step gets
      // checked.
      if (!runner.state().installing) problems.push_back(id + " ran without installing set");
      return Status::Ok();
    };
  }
  f.Run(std::move(options));
  const StateData s = f.capture.state.Snapshot();
  EXPECT_TRUE(s.done);
  EXPECT_EQ(s.error, "");
  EXPECT_TRUE(s.step_failures.empty());
  EXPECT_TRUE(problems.empty());
}

// A thrown exception becomes that step's failure, with a message of the form "step <id>: <what>".
// webadmin is non-critical, so the run still ends done. Its label is "web-admin" in this outcome.
TEST(RunnerRun, AnExceptionFailsOnlyItsStep) {
  RunFixture f;
  f.Select([](StateData& s) { s.components.web_admin = true; });
  RunnerOptions options = f.Options();
  options.operations["webadmin"] = [](Runner&) -> Status { throw std::runtime_error("bad data"); };
  f.Run(std::move(options));
  const StateData s = f.capture.state.Snapshot();
  EXPECT_FALSE(s.installing);
  EXPECT_TRUE(s.done);
  ExpectOutcomes(s.step_failures, {{"webadmin", "web-admin", false, "step webadmin: bad data",
                                    "brenlo-installer component install webadmin", 0}});
}

}  // namespace
}  // namespace brenlo::install::testing
