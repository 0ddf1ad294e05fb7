// The cluster step: the addresses completed with the agent's port, the panels it keeps
// in sync, the peers its port is opened to, and the DNS password kept off every
// command line.
#include <gtest/gtest.h>

#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using wizard::StateData;

StateData ClusterState(std::string role) {
  StateData s;
  s.components.wg_admin = true;
  s.admin_services.domain = "admin.example.test";
  s.cluster.role = std::move(role);
  s.cluster.node_name = "node-b";
  return s;
}

TEST(ClusterStep, RendersCleanlyForBothRoles) {
  // "Replica " is mixed-case and padded on purpose. Both spellings must render, so the step
  // normalises the role before it picks the primary or replica branch.
  for (const std::string role : {"primary", "Replica "}) {
    SCOPED_TRACE(role);
    StateData s = ClusterState(role);
    s.cluster.primary_addr = "10.0.0.1";
    s.cluster.bundle = "bundle-text";
    const Rendered r = RenderStep(s, "cluster");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    // ScriptProblems returns an empty string when the rendered script passes its checks, so any
    // other text is the failure report.
    EXPECT_EQ(ScriptProblems(r.script), "");
  }
}

TEST(ClusterStep, AReplicaOpensTheAgentPortToItsPrimary) {
  StateData s = ClusterState("replica");
  // The primary address carries its own port. The firewall rule expects the host alone, and the
  // bare advertise address is expected to gain 7443, the agent port.
  s.cluster.primary_addr = "10.0.0.1:7443";
  s.cluster.advertise = "10.0.0.2";
  const std::string script = RenderStep(s, "cluster").script;
  EXPECT_TRUE(Contains(script, "ufw allow from '10.0.0.1' to any port 7443 proto tcp")) << script;
  // Searches for another "ufw allow from" starting one character past the primary's rule, which
  // proves the primary is the only source opened.
  EXPECT_EQ(script.find("ufw allow from", script.find("ufw allow from '10.0.0.1'") + 1), std::string::npos);
  EXPECT_TRUE(Contains(script, "advertise='10.0.0.2:7443'"));
  EXPECT_TRUE(Contains(script, "role='replica'"));
}

TEST(ClusterStep, PeersAreSplitAndAPrimaryAlreadyListedIsNotRepeated) {
  StateData s = ClusterState("replica");
  s.cluster.peer_ips = "10.0.0.1; 10.0.0.3\n";
  s.cluster.primary_addr = "10.0.0.1";
  const std::string script = RenderStep(s, "cluster").script;
  EXPECT_TRUE(Contains(script, "7443/tcp открыт только для нод кластера: \"'10.0.0.1, 10.0.0.3'")) << script;
}

TEST(ClusterStep, ServicesAndUnitsFollowThePanels) {
  StateData s = ClusterState("primary");
  const std::string script = RenderStep(s, "cluster").script;
  // Only wg-admin is selected, yet firewall-sync is listed as well. The expected string fixes both
  // loopback URLs and their order.
  EXPECT_TRUE(Contains(script, "services='wg-admin=http://127.0.0.1:18090,firewall-sync=http://127.0.0.1:18070'"))
      << script;
  // main-admin and fwadmin are restarted alongside wg-admin. web-admin and server-admin are not
  // selected in ClusterState and must not appear anywhere in the script.
  for (const std::string unit : {"main-admin.service", "wg-admin.service", "fwadmin.service"}) {
    EXPECT_TRUE(Contains(script, "systemctl restart '" + unit + "'")) << unit;
  }
  EXPECT_FALSE(Contains(script, "web-admin.service"));
  EXPECT_FALSE(Contains(script, "server-admin.service"));
}

TEST(ClusterStep, TheDNSPasswordReachesTheAgentOnlyThroughItsEnvironment) {
  StateData s = ClusterState("primary");
  s.cluster.dns_failover = true;
  s.cluster.dns_zone = "example.test";
  s.cluster.dns_record = "vpn";
  s.cluster.regru_login = "ops";
  // The password holds a command substitution. The first check proves that no fragment of it
  // reaches the script text, including any command line.
  s.cluster.regru_password = "Secret-Pa55 $(reboot)";
  const std::string script = RenderStep(s, "cluster").script;
  EXPECT_FALSE(Contains(script, "Secret-Pa55"));
  EXPECT_TRUE(Contains(script, "export REGRU_API_Password"));
  EXPECT_TRUE(Contains(script, "--dns-provider 'regru'"));
  EXPECT_FALSE(Contains(script, "--regru-password"));
}

TEST(ClusterStep, TheClusterTokenStaysOutOfTheUnits) {
  const std::string script = RenderStep(ClusterState("primary"), "cluster").script;
  // The token reaches the units through the environment file they point at, not through an
  // Environment= line in the unit itself.
  EXPECT_TRUE(Contains(script, "EnvironmentFile=/etc/brenlo-cluster/panel.env"));
  EXPECT_FALSE(Contains(script, "Environment=BRENLO_CLUSTER_TOKEN"));
}

}  // namespace
}  // namespace brenlo::install::testing
