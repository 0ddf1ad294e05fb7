// One component installed on an installed node: which steps run in which order, the
// lines the operator sees, the panel flag switched on, and where a failure stops it.
#include <gtest/gtest.h>

#include "runner_fixture.h"

namespace brenlo::install::testing {
namespace {

using wizard::LogMessage;

struct ComponentRun {
  Status status;
  std::vector<LogMessage> log;
};

// Clears `f.ran` so it lists only this install's operations. It then records how long `log_buf`
// already is and returns the status together with only the lines added after that point. This
// keeps the log of each install separate when one fixture runs several installs, as
// `SwitchesOnThePanelItInstalls` does.
ComponentRun InstallComponent(RunFixture& f, const std::string& id) {
  f.ran.clear();
  const size_t before = f.capture.state.Snapshot().log_buf.size();
  Runner runner(f.capture.state, &f.capture.broadcaster, &f.capture.journal, f.Options());
  ComponentRun run{runner.RunComponentInstall(id), {}};
  const auto log = f.capture.state.Snapshot().log_buf;
  // The cast turns the unsigned count into a signed iterator offset, so the slice skips exactly
  // the `before` lines that were there earlier.
  run.log.assign(log.begin() + static_cast<long>(before), log.end());
  return run;
}

// Each component runs `admin_services`, then `auth`, then its own operation. The operation id can
// differ from the step tag in the log: cluster-agent runs "cluster" but logs "clusteragent".
TEST(RunComponentInstall, RunsTheFrontDoorTheLoginServiceAndTheComponentsOwnStep) {
  struct Case {
    std::string id;
    std::vector<std::string> ran;
    std::string step;  // of the "▶ Установка" line
    std::string name;
  } cases[] = {
      {"web-admin", {"admin_services", "auth", "webadmin"}, "webadmin", "Web Admin (tunnels)"},
      {"wg-admin", {"admin_services", "auth", "wgadmin"}, "wgadmin", "WireGuard Admin"},
      {"server-admin", {"admin_services", "auth", "serveradmin"}, "serveradmin", "Server Admin"},
      {"main-admin", {"admin_services", "auth", "main"}, "main", "Main Admin"},
      // The login service's own step runs once, not twice.
      {"brenlo-auth", {"admin_services", "auth"}, "auth", "Brenlo Auth (SSO)"},
      {"cluster-agent", {"admin_services", "auth", "cluster"}, "clusteragent", "Cluster Agent"},
  };
  // A new fixture for each case means no recorded steps or state from an earlier case carry over.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    RunFixture f;
    const ComponentRun run = InstallComponent(f, c.id);
    ASSERT_TRUE(run.status.ok()) << run.status.error();
    EXPECT_EQ(f.ran, c.ran);
    std::vector<LogMessage> expected = {{"step", "▶ Настройка nginx и TLS", "admin_services"}};
    // For brenlo-auth the component's own step is auth itself, so the generic auth line is left
    // out and the expected log has three lines instead of four.
    if (c.id != "brenlo-auth") expected.push_back({"step", "▶ Auth модуль (SSO)", "auth"});
    expected.push_back({"step", "▶ Установка " + c.name, c.step});
    // The success line is tagged "done" rather than with the component's step, and the failure
    // test below relies on that tag being absent.
    expected.push_back({"step", "✓ " + c.name + " установлен", "done"});
    EXPECT_EQ(run.log, expected);
  }
}

// Two installs on one fixture: each switches on its own panel flag, the first flag stays on after
// the second install, and a panel that was never installed stays off.
TEST(RunComponentInstall, SwitchesOnThePanelItInstalls) {
  RunFixture f;
  ASSERT_TRUE(InstallComponent(f, "web-admin").status.ok());
  ASSERT_TRUE(InstallComponent(f, "server-admin").status.ok());
  const wizard::StateData s = f.capture.state.Snapshot();
  EXPECT_TRUE(s.components.web_admin);
  EXPECT_TRUE(s.components.server_admin);
  EXPECT_FALSE(s.components.wg_admin);
}

// Unsupported and unknown ids fail before any operation runs, so `ran` is empty. An injected
// failure stops the later steps, and the error is prefixed with the step's label: "nginx/TLS",
// "auth", or the component's name (brenlo-auth reports its auth step under its own name).
TEST(RunComponentInstall, StopsAtTheFirstFailureWithItsCause) {
  struct Case {
    std::string id;
    std::string failing;
    std::string error;
    std::vector<std::string> ran;
  } cases[] = {
      {"firewall", "", "компонент firewall не поддерживает установку через менеджер", {}},
      {"nosuch", "", "неизвестный компонент: nosuch", {}},
      {"wg-admin", "admin_services", "nginx/TLS: boom", {"admin_services"}},
      {"wg-admin", "auth", "auth: boom", {"admin_services", "auth"}},
      {"wg-admin", "wgadmin", "WireGuard Admin: boom", {"admin_services", "auth", "wgadmin"}},
      {"brenlo-auth", "auth", "Brenlo Auth (SSO): boom", {"admin_services", "auth"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.failing);
    RunFixture f;
    // An empty `failing` injects nothing, because in those cases the id itself is what fails.
    if (!c.failing.empty()) f.failures[c.failing] = "boom";
    const ComponentRun run = InstallComponent(f, c.id);
    ASSERT_FALSE(run.status.ok());
    EXPECT_EQ(run.status.error(), c.error);
    EXPECT_EQ(f.ran, c.ran);
    // No line may carry the "done" tag, since that tag marks a finished install.
    for (const LogMessage& m : run.log) EXPECT_NE(m.step, "done");
  }
}

}  // namespace
}  // namespace brenlo::install::testing
