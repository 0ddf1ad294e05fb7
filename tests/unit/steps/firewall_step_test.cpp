// The firewall step: the ports every selected service needs, how they join the
// operator's own list, the metadata the panel shows, and the files the script writes
// with every value carried as data.
#include <gtest/gtest.h>

#include "install/steps/port_catalog.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using steps::AllowedPortCatalogItem;
using steps::BuildAllowedPortMeta;
using steps::ComputeAllowedPortCatalog;
using steps::MergeAllowedPorts;
using steps::PortSpecKey;
using wizard::StateData;

// Flattens catalog items into "spec service" strings, so a whole catalog compares against one
// expected vector with readable failure output.
std::vector<std::string> Specs(const std::vector<AllowedPortCatalogItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.spec + " " + item.service);
  return out;
}

// Each case starts from a default StateData, applies its setter and compares the catalog in order.
// An empty want means no item at all, so defaults open nothing.
TEST(PortCatalog, TableOfStates) {
  struct Case {
    std::string name;
    std::function<void(StateData&)> set;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing selected: no item", [](StateData&) {}, {}},
      {"WireGuard without wg sources takes the VPN sources",
       [](StateData& s) {
         s.vpn_components.wireguard = true;
         s.wireguard.listen_port = 51820;
         // With no WireGuard-specific sources, the VPN source list is joined by commas after the
         // "@" of the spec.
         s.ufw.vpn_allowed = {"10.0.0.1", "10.0.0.2"};
       },
       {"51820/udp@10.0.0.1,10.0.0.2 wireguard"}},
      {"WireGuard's own sources win",
       [](StateData& s) {
         s.vpn_components.wireguard = true;
         s.wireguard.listen_port = 51820;
         s.ufw.vpn_allowed = {"10.0.0.1"};
         // When both lists are set, wg_allowed replaces vpn_allowed entirely rather than being
         // merged with it.
         s.ufw.wg_allowed = {"192.0.2.0/24"};
       },
       {"51820/udp@192.0.2.0/24 wireguard"}},
      {"no sources: every VPN item is open to any; Xray's default port and its two UDP ports",
       [](StateData& s) {
         s.vpn_components.openvpn_tcp = s.vpn_components.openvpn_udp = true;
         s.openvpn_tcp.port = 443;
         s.openvpn_udp.port = 1194;
         s.vpn_components.hysteria = s.vpn_components.xray = true;
         // Hysteria, Xray, Trojan and stunnel get no port here, so the expected specs fix their
         // defaults. Xray alone contributes three items: its TCP port, plus xray-h3 and tuic on
         // UDP.
         s.vpn_components.trojan = s.vpn_components.stunnel = true;
       },
       {"443/tcp@any openvpn-tcp", "1194/udp@any openvpn-udp", "443/udp@any hysteria", "8443/tcp@any xray",
        "8445/udp@any xray-h3", "8446/udp@any tuic", "9444/tcp@any trojan", "4433/tcp@any stunnel"}},
      {"a panel opens the front door's port to everyone, MTProxy and DNS add nothing",
       [](StateData& s) {
         s.components.server_admin = true;
         s.admin_services.port = 8443;
         s.vpn_components.mtproxy = s.vpn_components.dns = true;
         // vpn_allowed is set, yet the panels item stays open to any. Source lists limit VPN
         // items, not the admin front door, and MTProxy and DNS contribute no item here.
         s.ufw.vpn_allowed = {"10.0.0.1"};
       },
       {"8443/tcp@any admin-panels"}},
      {"a replica (any case, blanks around) lists its peers split at blanks, commas and newlines",
       [](StateData& s) {
         // The role matches after trimming and case folding. peer_ips is split at the comma and
         // the blank, and the trailing newline yields no empty entry.
         s.cluster.role = "Replica ";
         s.cluster.peer_ips = "10.1.1.2, 10.1.1.3\n";
       },
       {"7443/tcp@10.1.1.2,10.1.1.3 cluster"}},
      {"a standalone node or one without peers has no cluster item",
       [](StateData& s) {
         s.cluster.role = "standalone";
         s.cluster.peer_ips = "10.1.1.2";
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s;
    c.set(s);
    EXPECT_EQ(Specs(ComputeAllowedPortCatalog(s)), c.want);
  }
}

TEST(PortCatalog, TheRunningInstallerKeepsItsPortFromWhereSSHMayCome) {
  StateData s;
  s.components.firewall = true;
  // With only the firewall selected, the panels item on 443 appears. The second argument, the
  // installer's own port, adds one more item open to any.
  EXPECT_EQ(Specs(ComputeAllowedPortCatalog(s, 8080)),
            (std::vector<std::string>{"443/tcp@any admin-panels", "8080/tcp@any brenlo-installer"}));
  // Once SSH sources exist the installer port takes them, so the installer is reachable only from
  // where SSH is allowed. back() relies on the installer item being last.
  s.ufw.ssh_allowed = {"198.51.100.7"};
  EXPECT_EQ(Specs(ComputeAllowedPortCatalog(s, 8080)).back(), "8080/tcp@198.51.100.7 brenlo-installer");
}

TEST(PortCatalog, KeysMergeAndMetadata) {
  // PortSpecKey trims blanks and drops everything from "@" on. "@any" therefore keys like no
  // source, but a port without a protocol is a key of its own.
  EXPECT_EQ(PortSpecKey(" 443/tcp @10.0.0.1"), "443/tcp");
  EXPECT_EQ(PortSpecKey("443/tcp@any"), PortSpecKey("443/tcp"));
  EXPECT_NE(PortSpecKey("443"), PortSpecKey("443/tcp"));

  StateData s;
  s.vpn_components.xray = true;
  const auto catalog = ComputeAllowedPortCatalog(s);
  std::vector<std::string> specs;
  for (const auto& item : catalog) specs.push_back(item.spec);
  // Operator entries are trimmed, empties are dropped and duplicates are kept. Catalog specs are
  // then appended only when their key is absent, so 8443/tcp is taken by the operator's entry and
  // only the two UDP Xray items follow.
  const std::vector<std::string> merged = MergeAllowedPorts({" 8443/tcp@10.0.0.0/8 ", "", "22", "22"}, specs);
  EXPECT_EQ(merged, (std::vector<std::string>{"8443/tcp@10.0.0.0/8", "22", "22", "8445/udp@any", "8446/udp@any"}));
  // Metadata runs parallel to the merged list, one line per entry, in the form
  // spec|service|origin|description|flag.
  const std::vector<std::string> meta = BuildAllowedPortMeta(merged, catalog);
  ASSERT_EQ(meta.size(), merged.size());
  // The operator's 8443/tcp entry inherits Xray's metadata because it matches by key, while its
  // spec keeps the operator's source.
  EXPECT_EQ(meta[0], "8443/tcp@10.0.0.0/8|xray|installer|Xray public TCP ingress|true");
  // An entry with no catalog match gets manual as both service and origin, and a false flag.
  EXPECT_EQ(meta[1], "22|manual|manual|Пользовательское правило|false");
  EXPECT_EQ(meta[3], "8445/udp@any|xray-h3|installer|Xray HTTP/3 UDP ingress|true");
}

StateData FirewallState() {
  StateData s;
  s.components.firewall = true;
  s.admin_services.domain = "admin.example.test";
  s.firewall.wan_iface = "eth0";
  s.firewall.wan_ip = "203.0.113.10";
  s.firewall.allowed_ips = {"office"};
  s.firewall.allowed_ports = {"22"};
  // The hyphenated alias name is expected to be left out of the configuration, while office is
  // written as a variable of its own.
  s.firewall.ip_aliases = {{"office", "198.51.100.0/24"}, {"not-a-name", "10.0.0.1"}};
  // Fields follow the RULES header: listen address, listen port, protocol, forward address,
  // forward port, source list. The first rule has an empty source list.
  s.firewall.forward_rules = {{"WAN_IP", 8443, "tcp", "10.0.0.5", 443, ""},
                              {"WAN_IP", 2222, "tcp", "10.0.0.7", 22, "office,192.0.2.8"}};
  s.firewall.restore_ip_forward = true;
  return s;
}

TEST(FirewallStep, WritesBothFilesAsTheToolReadsThem) {
  const Rendered r = RenderStep(FirewallState(), "firewall");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "");
  const std::string conf = HereDocBody(r.script, "CONF");
  // The exact layout is fixed: interface and address, a blank line, one variable per alias,
  // another blank line, then ALLOWED_IPS as a bash array with a blank before its closing
  // parenthesis.
  EXPECT_TRUE(Contains(conf, "WAN_IF=\"eth0\"\nWAN_IP=\"203.0.113.10\"\n\noffice=\"198.51.100.0/24\"\n\nALLOWED_IPS=(\"office\" )"))
      << conf;
  EXPECT_FALSE(Contains(conf, "not-a-name"));
  // The manual "22" comes first, and the catalog's 443/tcp@any, brought in by the firewall
  // component, is merged after it.
  EXPECT_TRUE(Contains(conf, "ALLOWED_PORTS=(\"22\" \"443/tcp@any\" )")) << conf;
  EXPECT_TRUE(Contains(conf, "ALLOWED_PORTS_META=(\"22|manual|manual|Пользовательское правило|false\" "
                             "\"443/tcp@any|admin-panels|installer|Shared HTTPS entrypoint for admin panels|true\" )"));
  EXPECT_TRUE(Contains(conf, "RESTORE_IP_FORWARD_ON_STOP=\"true\""));
  // A rule with an empty source list ends at the forward port, with no trailing colon.
  EXPECT_EQ(HereDocBody(r.script, "RULES"),
            "# listen_ip:listen_port:proto:forward_ip:forward_port:fw\n"
            "WAN_IP:8443:tcp:10.0.0.5:443\n"
            "WAN_IP:2222:tcp:10.0.0.7:22:office,192.0.2.8\n");
}

TEST(FirewallStep, NoAliasesLeaveOneEmptyLineAndTheNodeFillsAMissingInterface) {
  StateData s = FirewallState();
  s.firewall.ip_aliases.clear();
  s.firewall.wan_iface.clear();
  // With the firewall interface cleared, system.wan_iface fills WAN_IF. With no aliases, only one
  // empty line separates WAN_IP from ALLOWED_IPS.
  s.system.wan_iface = "ens3";
  const Rendered r = RenderStep(s, "firewall");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(Contains(HereDocBody(r.script, "CONF"), "WAN_IF=\"ens3\"\nWAN_IP=\"203.0.113.10\"\n\nALLOWED_IPS="));
}

TEST(FirewallStep, HostileValuesStayDataOrAreRefused) {
  StateData s = FirewallState();
  // Quotes, command substitution and backquotes are accepted content in ports and alias values.
  // They must be escaped inside double quotes rather than refused.
  s.firewall.allowed_ports = {"22\"; touch /tmp/pwned; #", "$(reboot)", "`id`"};
  s.firewall.ip_aliases = {{"office", "1.2.3.4\\\" $(id)"}};
  const Rendered r = RenderStep(s, "firewall");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  const std::string conf = HereDocBody(r.script, "CONF");
  // Each double quote, dollar sign and backquote is preceded by a backslash, so bash reads the
  // array elements back literally.
  EXPECT_TRUE(Contains(conf, "\"22\\\"; touch /tmp/pwned; #\" \"\\$(reboot)\" \"\\`id\\`\"")) << conf;
  // The alias's backslash is doubled and the quote after it escaped, giving three backslashes
  // before the quote in the rendered text.
  EXPECT_TRUE(Contains(conf, "office=\"1.2.3.4\\\\\\\" \\$(id)\"")) << conf;

  struct Case {
    std::string name;
    std::function<void(StateData&)> set;
  } refused[] = {
      {"a line break in a port", [](StateData& x) { x.firewall.allowed_ports = {"22\nWAN_IP=evil"}; }},
      {"a command in a forward address", [](StateData& x) { x.firewall.forward_rules[0].forward_ip = "$(id)"; }},
      {"a line break in the interface", [](StateData& x) { x.firewall.wan_iface = "eth0\nRULES_FILE=/etc/shadow"; }},
  };
  // Unlike the escaped values above, a line break in a port or the interface, or a command in a
  // forward address, must fail the whole render.
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    StateData x = FirewallState();
    c.set(x);
    EXPECT_FALSE(RenderStep(x, "firewall").status.ok());
  }
}

}  // namespace
}  // namespace brenlo::install::testing
