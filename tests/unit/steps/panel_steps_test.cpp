// The panel steps (wg-admin, web-admin, server-admin): the seeds written only when
// there is something to seed and only on a first installation, web-admin's runtimes
// raised by the uplinks and tunnels that need them, and the panel addresses each
// module is told about.
#include <gtest/gtest.h>

#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using wizard::StateData;

// Both panels on with a domain: the minimum the panel steps render from.
StateData PanelsState() {
  StateData s;
  s.components.wg_admin = s.components.web_admin = true;
  s.admin_services.domain = "admin.example.test";
  return s;
}

// The returned uplink is named "up-" followed by its type, and its enabled flag is the only other
// value that varies.
wizard::L3UplinkConfig Uplink(std::string type, bool enabled) {
  wizard::L3UplinkConfig u;
  u.enabled = enabled;
  u.name = "up-" + type;
  u.type = std::move(type);
  u.interface_name = "l3a";
  u.server = "hy.example.test:443";
  u.server_address = "tr.example.test:443";
  u.password = "p";
  return u;
}

// server_admin, a peer and an enabled uplink are added so that the optional parts of each script
// are rendered and checked too.
TEST(PanelSteps, EveryScriptRendersCleanly) {
  StateData s = PanelsState();
  s.components.server_admin = true;
  s.wireguard.peers = {{"phone", "PUBKEY=", "PRIVKEY=", "10.66.66.2/32", 25}};
  s.vpn.l3_uplinks = {Uplink("hysteria_l3", true)};
  for (const std::string id : {"wgadmin", "webadmin", "serveradmin"}) {
    SCOPED_TRACE(id);
    const Rendered r = RenderStep(s, id);
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "");
  }
}

TEST(PanelSteps, WGAdminSeedsOnlyPeersWithAKeyAndOnlyOnAFirstInstallation) {
  StateData s = PanelsState();
  // The only peer has empty keys, so nothing is seeded and the seed file is never named.
  s.wireguard.peers = {{"no-key", "", "", "10.66.66.3/32", 0}};
  EXPECT_FALSE(Contains(RenderStep(s, "wgadmin").script, "seed-peers.json"));

  // With one keyed peer added, the count reads 1; the keyless peer is still left out.
  s.wireguard.peers.push_back({"phone", "PUBKEY=", "PRIVKEY=", "10.66.66.2/32", 25});
  const std::string script = RenderStep(s, "wgadmin").script;
  EXPECT_TRUE(Contains(script, "Seeding 1 WireGuard peer(s) for wg-admin"));
  // The seed sits in the branch of a first installation, after the update-mode one.
  const size_t update = script.find("Update mode: database preserved");
  const size_t seed = script.find("brenlo_write_seed /var/lib/wg-admin/seed-peers.json 0600 web-admin:web-admin");
  ASSERT_NE(seed, std::string::npos);
  EXPECT_LT(update, seed);
  // The nginx proxy forwards WebSocket upgrades.
  EXPECT_TRUE(Contains(script, "proxy_set_header Upgrade $http_upgrade;"));
}

TEST(PanelSteps, WebAdminRuntimesFollowTheEnabledUplinksAndTunnels) {
  struct Case {
    std::string name;
    std::vector<wizard::L3UplinkConfig> uplinks;
    std::string tunnel_type;
    bool tunnel_enabled;
    bool sing_box, hysteria, xray;
  } cases[] = {
      {"a Hysteria uplink brings Hysteria and sing-box", {Uplink("hysteria_l3", true)}, "", false, true, true, false},
      {"a VLESS uplink brings Xray and sing-box", {Uplink("vless_l3", true)}, "", false, true, false, true},
      {"a disabled uplink brings nothing", {Uplink("trojan_l3", false)}, "", false, false, false, false},
      {"an enabled Trojan port-forward brings Xray", {}, "trojan_port_forward", true, false, false, true},
      {"a disabled Trojan port-forward brings nothing", {}, "trojan_port_forward", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = PanelsState();
    s.vpn.l3_uplinks = c.uplinks;
    // A tunnel is added only when the case gives it a type.
    if (!c.tunnel_type.empty()) {
      wizard::WebTunnelConfig t;
      t.enabled = c.tunnel_enabled;
      t.name = "fwd";
      t.type = c.tunnel_type;
      s.vpn.web_tunnels = {t};
    }
    const Rendered r = RenderStep(s, "webadmin");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(Contains(r.script, "brenlo_install_runtime 'sing-box'"), c.sing_box);
    EXPECT_EQ(Contains(r.script, "brenlo_install_runtime 'hysteria'"), c.hysteria);
    EXPECT_EQ(Contains(r.script, "brenlo_install_runtime 'xray'"), c.xray);
  }
}

// server_admin is off, yet the wg-admin script still gets a server-admin URL because vpn_server is
// on.
TEST(PanelSteps, TheServerAdminAddressFollowsTheVPNServerToo) {
  StateData s;
  s.components.wg_admin = s.components.vpn_server = s.components.firewall = true;
  s.admin_services.domain = "admin.example.test";
  s.admin_services.port = 8443;
  const std::string script = RenderStep(s, "wgadmin").script;
  EXPECT_TRUE(Contains(script, "server_url=\"$main_base/server-admin/\"")) << script;
  // The base URL is built from the domain and the configured port, 8443.
  EXPECT_TRUE(Contains(script, "main_base='https://admin.example.test:8443'"));
}

TEST(PanelSteps, AHostileDomainIsRefusedBeforeAnythingRenders) {
  StateData s = PanelsState();
  s.admin_services.domain = "admin.example.test; reboot";
  // Every panel step, and firewall as well, refuses the domain and names the field in its error.
  for (const std::string id : {"wgadmin", "webadmin", "serveradmin", "firewall"}) {
    SCOPED_TRACE(id);
    const Rendered r = RenderStep(s, id);
    EXPECT_FALSE(r.status.ok());
    EXPECT_TRUE(Contains(r.status.error(), "admin_services.domain"));
  }
}

}  // namespace
}  // namespace brenlo::install::testing
