// The step list that a run builds after preparing the state, and the operation each
// entry is bound to.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "runner_fixture.h"

namespace brenlo::install::testing {
namespace {

using wizard::StateData;

// These six steps appear in every plan, in this order.
const std::vector<std::string> kAlwaysPresent = {"users", "harden", "admin_services", "auth", "main", "firewall"};

// Preparation sets `components.firewall` on every run, even when nothing was selected, which is
// why the firewall step is always present.
TEST(RunnerStepList, AfterPreparation) {
  struct Case {
    std::string name;
    std::function<void(StateData&)> select;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing selected still installs the always-present steps", [](StateData&) {}, kAlwaysPresent},
      {"a VPN server brings the firewall module, system, ufw and the server panel",
       [](StateData& s) { s.components.vpn_server = true; },
       {"users", "harden", "system", "ufw", "admin_services", "auth", "main", "serveradmin", "firewall"}},
      {"WireGuard for wg-admin without a VPN server: no ufw, no OpenVPN",
       [](StateData& s) {
         // Selecting wg-admin without a VPN server keeps only the WireGuard step from the VPN
         // choices; the OpenVPN steps and ufw are left out.
         s.components.wg_admin = true;
         s.vpn_components.wireguard = true;
         s.vpn_components.openvpn_tcp = true;
         s.vpn_components.openvpn_udp = true;
       },
       {"users", "harden", "wireguard", "admin_services", "auth", "main", "wgadmin", "firewall"}},
      {"a primary name brings the system step",
       [](StateData& s) { s.primary_name = " vpn.example.com "; },
       {"users", "harden", "system", "admin_services", "auth", "main", "firewall"}},
  };
  for (const auto& c : cases) {
    RunFixture f;
    f.Select(c.select);
    f.Run();
    EXPECT_EQ(f.ran, c.want) << c.name;
    const StateData after = f.capture.state.Snapshot();
    EXPECT_TRUE(after.components.firewall) << c.name;
    EXPECT_TRUE(after.done) << c.name;
  }
}

// Preparation splits the primary name: hostname is the first label ("vpn"), the DNS zone is the
// rest ("example.com"), and both domain fields get the whole name.
TEST(RunnerStepList, PreparationDerivesNamesBeforeTheListIsBuilt) {
  RunFixture f;
  f.Select([](StateData& s) { s.primary_name = "vpn.example.com"; });
  f.Run();
  const StateData after = f.capture.state.Snapshot();
  EXPECT_EQ(after.system.hostname, "vpn");
  EXPECT_EQ(after.system.domain, "vpn.example.com");
  EXPECT_EQ(after.cluster.dns_zone, "example.com");
  EXPECT_EQ(after.admin_services.domain, "vpn.example.com");
}

// `buildStepList` is called directly, without a run. Users is critical with no repair; WireGuard
// is non-critical with a repair command that names its step id.
TEST(RunnerStepList, EntriesCarryLabelsFlagsRepairsAndTheirOperation) {
  RunFixture f;
  f.Select([](StateData& s) {
    s.components.firewall = true;
    s.components.wg_admin = true;
    s.vpn_components.wireguard = true;
  });
  Runner runner(f.capture.state, nullptr, nullptr, f.Options());
  std::vector<InstallStep> steps = runner.buildStepList();
  ASSERT_EQ(Ids(steps),
            (std::vector<std::string>{"users", "harden", "wireguard", "admin_services", "auth", "main", "wgadmin",
                                      "firewall"}));
  EXPECT_EQ(steps[0].label, "Пользователи");
  EXPECT_TRUE(steps[0].critical);
  EXPECT_EQ(steps[0].repair, "");
  EXPECT_EQ(steps[2].label, "WireGuard сервер");
  EXPECT_FALSE(steps[2].critical);
  EXPECT_EQ(steps[2].repair, "brenlo-installer component install wireguard");

  // The failure is set after the list was built. It still takes effect because the bound operation
  // looks `failures` up only when it is called.
  f.failures["wireguard"] = "exit status 1";
  const Status result = steps[2].fn();
  EXPECT_EQ(result.error(), "exit status 1");
  EXPECT_EQ(f.ran, std::vector<std::string>{"wireguard"});
}

// With the real operations and `wireguard` removed from them, the list still contains the
// WireGuard step. Calling its operation fails with an error that names the step.
TEST(RunnerStepList, StepsWithoutWorkInThisBuildFailNamingTheStep) {
  RunFixture f;
  RunnerOptions options = f.Options();
  options.operations = BuiltInStepOperations();
  options.operations.erase("wireguard");
  f.Select([](StateData& s) {
    s.components.wg_admin = true;
    s.vpn_components.wireguard = true;
  });
  Runner runner(f.capture.state, nullptr, nullptr, options);
  const std::vector<InstallStep> steps = runner.buildStepList();
  auto wireguard = std::find_if(steps.begin(), steps.end(), [](const InstallStep& s) { return s.id == "wireguard"; });
  ASSERT_NE(wireguard, steps.end());
  const Status result = wireguard->fn();
  EXPECT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "step wireguard: not available in this installer build yet");
}

}  // namespace
}  // namespace brenlo::install::testing
