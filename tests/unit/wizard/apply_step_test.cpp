// The wizard steps: plain merges and the copies from the unified sections.
#include <gtest/gtest.h>

#include <functional>

#include "wizard/apply_step.h"
#include "wizard/defaults.h"

namespace brenlo::wizard {
namespace {

// Each case starts from a heap-allocated State with defaults. The three subnets become the
// WireGuard address and the networks of the two OpenVPN listeners, as the VPN cases read back.
std::unique_ptr<State> FreshState() {
  auto state = std::make_unique<State>();
  ApplyDefaults(*state, VPNSubnets{"172.20.1.1/24", "172.21.2.0", "172.22.3.0"});
  return state;
}

// Parses the literal JSON used as step payloads.
Json J(const char* text) { return Json::parse(text); }

// One table row per case. data left as nullopt means no payload at all. check runs after both
// successful and failing steps.
struct StepCase {
  std::string name;
  std::string step;
  std::optional<Json> data;
  std::function<void(StateData&)> before;  // may be empty
  // Compared exactly, unlike the substring match in the codec tests.
  std::string want_error;                   // exact; empty = success
  std::function<void(const StateData&)> check;
};

// On success the step must become current_step and the last completed step. On failure
// current_step stays at the default "profile" and completed_steps is unchanged, even though some
// fields may already have been written.
void RunCases(const std::vector<StepCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = FreshState();
    if (c.before) c.before(*state);
    // Copied before the step runs so the failure branch can prove nothing was recorded.
    const auto completed_before = state->completed_steps;
    const Status status = ApplyAndRecordStep(*state, c.step, c.data);
    if (c.want_error.empty()) {
      ASSERT_TRUE(status.ok()) << status.error();
      EXPECT_EQ(state->current_step, c.step);
      EXPECT_EQ(state->completed_steps.back(), c.step);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error(), c.want_error);
      EXPECT_EQ(state->current_step, "profile");
      EXPECT_EQ(state->completed_steps, completed_before);
    }
    // Runs after failures too, so a case can show which fields were applied before the error.
    if (c.check) c.check(*state);
  }
}

TEST(ApplyStep, PlainStepsAndErrors) {
  RunCases({
      {"plain merge keeps absent keys", "wireguard", J(R"({"listen_port":51000})"), nullptr, "",
       [](const StateData& s) {
         EXPECT_EQ(s.wireguard.listen_port, 51000);
         // iface keeps its default because the payload named only listen_port.
         EXPECT_EQ(s.wireguard.iface, "wg0");
       }},
      {"reservation writes the cluster section", "reservation", J(R"({"role":"primary","priority":5})"), nullptr, "",
       [](const StateData& s) {
         // The step name "reservation" writes the cluster section, not a section of its own name.
         EXPECT_EQ(s.cluster.role, "primary");
         EXPECT_EQ(s.cluster.priority, 5);
       }},
      {"null payload empties the user list", "users", J("null"),
       [](StateData& s) { s.users = {OSUser{.username = "a"}}; }, "",
       [](const StateData& s) { EXPECT_TRUE(s.users.empty()); }},
      {"null payload for a record section changes nothing", "system", J("null"), nullptr, "",
       [](const StateData& s) { EXPECT_EQ(s.system.timezone, "Europe/Moscow"); }},
      {"unknown step", "wirguard", J("{}"), nullptr, "unknown step: wirguard", nullptr},
      {"missing data", "system", std::nullopt, nullptr, "json: unexpected end of JSON input", nullptr},
      {"wrong type is skipped, the rest applied, the step not recorded", "system",
       J(R"({"hostname":"n1","netplan_enabled":"yes"})"), nullptr,
       "json: cannot decode string into boolean field \"netplan_enabled\"",
       [](const StateData& s) {
         // hostname is applied even though the step fails on netplan_enabled, which stays at its
         // default false.
         EXPECT_EQ(s.system.hostname, "n1");
         EXPECT_FALSE(s.system.netplan_enabled);
       }},
  });
}

// A repeated step keeps its first place in completed_steps, while current_step moves to the latest
// step.
TEST(ApplyStep, SameStepTwiceIsRecordedOnceInItsFirstPlace) {
  auto state = FreshState();
  ASSERT_TRUE(ApplyAndRecordStep(*state, "system", J("{}")).ok());
  ASSERT_TRUE(ApplyAndRecordStep(*state, "users", J("[]")).ok());
  ASSERT_TRUE(ApplyAndRecordStep(*state, "system", J("{}")).ok());
  EXPECT_EQ(state->completed_steps, (std::vector<std::string>{"system", "users"}));
  EXPECT_EQ(state->current_step, "system");
}

TEST(ApplyStep, Profile) {
  RunCases({
      {"wg-admin only: no VPN server, WireGuard follows the panel", "profile",
       J(R"({"preset":"modules","server_admin":false,"enable_vpn":false,"wg_admin":true})"), nullptr, "",
       [](const StateData& s) {
         // With enable_vpn false, the wg_admin panel still turns WireGuard on and also brings in
         // the firewall and the main, firewall and nginx panels.
         EXPECT_FALSE(s.components.vpn_server);
         EXPECT_TRUE(s.vpn_components.wireguard);
         EXPECT_TRUE(s.components.wg_admin);
         EXPECT_TRUE(s.components.firewall);
         EXPECT_TRUE(s.main.panels.main_admin && s.main.panels.firewall_admin && s.main.panels.nginx_enabled);
         EXPECT_TRUE(s.main.panels.wg_admin);
         EXPECT_EQ(s.profile.preset, "modules");
       }},
      {"with the VPN on the WireGuard selection keeps its value", "profile",
       J(R"({"enable_vpn":true,"wg_admin":true})"), [](StateData& s) { s.vpn_components.wireguard = false; }, "",
       [](const StateData& s) {
         // With the VPN enabled, the WireGuard selection set to false in before is not overridden
         // by wg_admin.
         EXPECT_TRUE(s.components.vpn_server);
         EXPECT_FALSE(s.vpn_components.wireguard);
       }},
      {"server-admin implies the VPN server", "profile", J(R"({"server_admin":true})"), nullptr, "",
       [](const StateData& s) {
         // server_admin alone turns the VPN server on.
         EXPECT_TRUE(s.components.vpn_server);
         EXPECT_TRUE(s.main.panels.server_admin);
       }},
      {"a decoding error makes no derived write", "profile", J(R"({"wg_admin":"yes","web_admin":true})"), nullptr,
       "json: cannot decode string into boolean field \"wg_admin\"",
       [](const StateData& s) {
         // The profile field decoded before the error is stored, but none of the derived component
         // writes happen.
         EXPECT_TRUE(s.profile.web_admin);
         EXPECT_FALSE(s.components.web_admin);
         EXPECT_FALSE(s.components.firewall);
       }},
  });
}

TEST(ApplyStep, MainIdentity) {
  RunCases({
      {"copies node, access and ha into system, ufw and cluster", "main_identity",
       J(R"({"node":{"role":"replica","hostname":"h","timezone":"UTC","public_ip":"203.0.113.5","wan_iface":"eth0",
              "netplan":{"enabled":true,"iface":"eth1","mac":"aa","address":"10.0.0.2/24","gateway":"10.0.0.1",
                         "dns":["1.1.1.1"]}},
             "access":{"ssh_allowed":["1.2.3.4"],"vpn_allowed":["5.6.7.8"],"admin_allowed":["9.9.9.9"],
                       "peer_ips":"10.1.1.1","auto_allow_ssh":false,"open_ssh_to_world":true,"disable_ipv6":true},
             "ha":{"role":"primary","node_name":"n2","priority":3,"dns_failover":true,"regru_login":"l"}})"),
       nullptr, "",
       [](const StateData& s) {
         // node fields go to system, access fields to ufw, and ha fields to cluster. cluster.role
         // and main.ha.role take node.role "replica", not ha.role "primary".
         EXPECT_EQ(s.system.hostname, "h");
         EXPECT_EQ(s.system.timezone, "UTC");
         EXPECT_EQ(s.system.wan_iface, "eth0");
         EXPECT_TRUE(s.system.netplan_enabled);
         EXPECT_EQ(s.system.netplan_address, "10.0.0.2/24");
         EXPECT_EQ(s.system.netplan_dns, (std::vector<std::string>{"1.1.1.1"}));
         EXPECT_EQ(s.ufw.ssh_allowed, (std::vector<std::string>{"1.2.3.4"}));
         EXPECT_EQ(s.ufw.vpn_allowed, (std::vector<std::string>{"5.6.7.8"}));
         // The payload has no WireGuard allow list, so wg_allowed stays empty.
         EXPECT_TRUE(s.ufw.wg_allowed.empty());
         EXPECT_FALSE(s.ufw.auto_allow_current_ssh);
         EXPECT_TRUE(s.ufw.open_ssh_to_world && s.ufw.disable_ipv6);
         EXPECT_EQ(s.cluster.role, "replica");
         EXPECT_EQ(s.cluster.public_ip, "203.0.113.5");
         EXPECT_EQ(s.cluster.peer_ips, "10.1.1.1");
         EXPECT_EQ(s.cluster.node_name, "n2");
         EXPECT_EQ(s.cluster.priority, 3);
         EXPECT_TRUE(s.cluster.dns_failover);
         EXPECT_EQ(s.main.ha.role, "replica");
         EXPECT_EQ(s.main.access.admin_allowed, (std::vector<std::string>{"9.9.9.9"}));
       }},
      {"ha peer and public addresses win when set", "main_identity",
       J(R"({"node":{"public_ip":"203.0.113.5"},"access":{"peer_ips":"a"},"ha":{"peer_ips":"b","public_ip":"c"}})"),
       nullptr, "",
       [](const StateData& s) {
         // Non-empty ha.peer_ips and ha.public_ip override access.peer_ips and node.public_ip.
         EXPECT_EQ(s.cluster.peer_ips, "b");
         EXPECT_EQ(s.cluster.public_ip, "c");
       }},
      {"a fresh payload replaces whole sub-records", "main_identity", J(R"({"node":{"hostname":"x"}})"),
       [](StateData& s) { s.main.access.ssh_allowed = {"old"}; }, "",
       [](const StateData& s) {
         // The payload replaces main's sub-records whole. The earlier ssh_allowed is gone, and
         // timezone becomes empty instead of the default "Europe/Moscow".
         EXPECT_TRUE(s.main.access.ssh_allowed.empty());
         EXPECT_EQ(s.system.timezone, "");
       }},
  });
}

TEST(ApplyStep, UsersNamesAndAdmins) {
  RunCases({
      {"main_users derives the panel logins", "main_users",
       J(R"([{"username":"a","password":"1","use_for_services":true},{"username":"b"},
             {"username":"c","password":"3","use_for_services":true}])"),
       nullptr, "",
       [](const StateData& s) {
         // Only users flagged use_for_services become panel logins. Of a, b and c that leaves a
         // and c, so index 1 is c with password "3".
         ASSERT_EQ(s.users.size(), 3u);
         ASSERT_EQ(s.admin_web_users.size(), 2u);
         EXPECT_EQ(s.admin_web_users[1].username, "c");
         EXPECT_EQ(s.admin_web_users[1].password, "3");
       }},
      {"main_users without service users empties the panel logins", "main_users", J(R"([{"username":"a"}])"),
       [](StateData& s) { s.admin_web_users = {AdminWebUser{"old", "x"}}; }, "",
       [](const StateData& s) { EXPECT_TRUE(s.admin_web_users.empty()); }},
      {"names are trimmed and empty ones dropped", "names",
       J(R"({"primary_name":"  vpn.example.com ","direct_names":[" a.example ",""," "]})"), nullptr, "",
       [](const StateData& s) {
         // Names are trimmed, and blank or empty entries are removed from direct_names.
         EXPECT_EQ(s.primary_name, "vpn.example.com");
         EXPECT_EQ(s.direct_names, (std::vector<std::string>{"a.example"}));
       }},
      {"only empty names store an empty list", "names", J(R"({"direct_names":[""," "]})"),
       [](StateData& s) { s.direct_names = {"old"}; }, "",
       [](const StateData& s) {
         // A list of only blank names stores an empty list, replacing "old". An absent
         // primary_name becomes "".
         EXPECT_TRUE(s.direct_names.empty());
         EXPECT_EQ(s.primary_name, "");
       }},
      {"admin_users replaces group and logins", "admin_users",
       J(R"({"admin_group":"ops","admin_web_users":[{"username":"u","password":"p"}]})"), nullptr, "",
       [](const StateData& s) {
         EXPECT_EQ(s.admin_group, "ops");
         // admin_web_users is replaced by the single posted login.
         ASSERT_EQ(s.admin_web_users.size(), 1u);
       }},
      {"a fresh payload with a wrong type writes nothing", "names",
       J(R"({"primary_name":"n.example","direct_names":"x"})"), nullptr,
       "json: cannot decode string into list field \"direct_names\"",
       [](const StateData& s) { EXPECT_EQ(s.primary_name, ""); }},
  });
}

TEST(ApplyStep, DomainTLSAndServices) {
  RunCases({
      {"main_domain_tls: the panel's certificate overrides the TLS choice", "main_domain_tls",
       J(R"({"domain":{"primary_fqdn":" n.example ","direct_names":["m.example"]},
             "tls":{"mode":"certbot","email":"a@b","challenge":"dns","dns_provider":"cloudflare",
                    "dns_creds":{"CF_Token":"t"},"cert_id":"cert-1"},
             "panels":{"domain":"admin.example","https_port":8443,"tls_mode":"upload","cert_id":"cert-2"}})"),
       nullptr, "",
       [](const StateData& s) {
         // primary_name is stored trimmed, while main.domain keeps the raw " n.example ". The
         // panel's cert_id "cert-2" overrides the TLS "cert-1". Challenge, credentials and email
         // come from tls; domain, port and mode come from panels.
         EXPECT_EQ(s.primary_name, "n.example");
         EXPECT_EQ(s.direct_names, (std::vector<std::string>{"m.example"}));
         EXPECT_EQ(s.main.domain.primary_fqdn, " n.example ");
         EXPECT_EQ(s.admin_services.cert_id, "cert-2");
         EXPECT_EQ(s.admin_services.challenge, "dns");
         EXPECT_EQ(s.admin_services.dns_creds.at("CF_Token"), "t");
         EXPECT_EQ(s.admin_services.certbot_email, "a@b");
         EXPECT_EQ(s.admin_services.domain, "admin.example");
         EXPECT_EQ(s.admin_services.port, 8443);
         EXPECT_EQ(s.admin_services.tls_mode, "upload");
       }},
      {"main_domain_tls: an empty panel certificate keeps the TLS one, empty values keep defaults",
       "main_domain_tls", J(R"({"tls":{"cert_id":"cert-1"},"panels":{}})"),
       [](StateData& s) { s.admin_services.certbot_email = "keep@x"; }, "",
       [](const StateData& s) {
         // An empty panel cert_id falls back to the TLS one. Port 443 and mode "self_signed" stay
         // at their defaults, and the empty TLS email leaves "keep@x" in place.
         EXPECT_EQ(s.admin_services.cert_id, "cert-1");
         EXPECT_EQ(s.admin_services.port, 443);
         EXPECT_EQ(s.admin_services.tls_mode, "self_signed");
         EXPECT_EQ(s.admin_services.certbot_email, "keep@x");
       }},
      {"main_services: selections, front door, cluster and firewall", "main_services",
       J(R"({"services":{"dnscrypt":true,"mtproxy":true,"zabbix_agent":true},
             "panels":{"wg_admin":true,"nginx_enabled":true,"cert_id":""},
             "firewall":{"wan_iface":"eth0","allowed_ports":["80/tcp"],"ssh_allowed":["1.1.1.1"],
                         "forward_rules":[{"listen_port":80}],"restore_ip_forward":false},
             "ha":{"role":"primary","peer_ips":"p","public_ip":"q"},
             "mtproxy":{"port":8443},"zabbix":{"variant":"agent"}})"),
       [](StateData& s) {
         // Both values are set beforehand to show which of them the step overwrites.
         s.admin_services.cert_id = "cert-old";
         s.firewall.allowed_ips = {"7.7.7.7"};
       },
       "",
       [](const StateData& s) {
         // zabbix variant "agent" selects zabbix without zabbix_proxy.
         EXPECT_TRUE(s.components.wg_admin);
         EXPECT_TRUE(s.components.firewall);
         EXPECT_TRUE(s.components.zabbix);
         EXPECT_FALSE(s.components.zabbix_proxy);
         EXPECT_TRUE(s.vpn_components.dns && s.vpn_components.mtproxy);
         // Here an explicitly empty panel cert_id clears "cert-old". This differs from
         // main_domain_tls, where an empty value keeps the TLS one.
         EXPECT_EQ(s.admin_services.cert_id, "");
         EXPECT_EQ(s.admin_services.port, 443);
         EXPECT_EQ(s.cluster.role, "primary");
         EXPECT_EQ(s.cluster.peer_ips, "p");
         EXPECT_EQ(s.firewall.wan_iface, "eth0");
         EXPECT_EQ(s.firewall.allowed_ports, (std::vector<std::string>{"80/tcp"}));
         // The payload has no allowed_ips, so the value set beforehand survives.
         EXPECT_EQ(s.firewall.allowed_ips, (std::vector<std::string>{"7.7.7.7"}));
         EXPECT_EQ(s.firewall.nginx_port, 80);
         EXPECT_FALSE(s.firewall.restore_ip_forward);
         EXPECT_EQ(s.mtproxy.port, 8443);
         EXPECT_EQ(s.mtproxy.variant, "");  // replaced whole by the fresh payload
         EXPECT_EQ(s.main.firewall.ssh_allowed, (std::vector<std::string>{"1.1.1.1"}));
       }},
  });
}

TEST(ApplyStep, VPN) {
  RunCases({
      {"one OpenVPN listener: UDP keeps its settings but gets the users", "vpn",
       J(R"({"enabled":true,"openvpn":{"enabled":true,"pki":{"ca_cert":"CA"},
             "users":[{"username":"u","ip":"10.8.0.5"}],
             "listeners":[{"enabled":true,"proto":"tcp","port":1194,"device":"tap","tun_iface":"tun5",
                           "network":"10.50.0.0","netmask":"255.255.0.0"}]}})"),
       nullptr, "",
       [](const StateData& s) {
         // The single listener has proto tcp, so it fills openvpn_tcp. The stored device is "tun"
         // although "tap" was posted. openvpn_udp keeps its default port, proto and network and no
         // CA, but receives the one client user.
         EXPECT_TRUE(s.components.vpn_server);
         EXPECT_TRUE(s.vpn_components.wireguard);  // default listen port 51820
         EXPECT_TRUE(s.vpn_components.openvpn_tcp);
         EXPECT_FALSE(s.vpn_components.openvpn_udp);
         EXPECT_EQ(s.openvpn_tcp.port, 1194);
         EXPECT_EQ(s.openvpn_tcp.tun_iface, "tun5");
         EXPECT_EQ(s.openvpn_tcp.device, "tun");
         EXPECT_EQ(s.openvpn_tcp.network, "10.50.0.0");
         EXPECT_EQ(s.openvpn_tcp.ca_cert, "CA");
         EXPECT_EQ(s.openvpn_udp.port, 3344);
         EXPECT_EQ(s.openvpn_udp.proto, "udp");
         EXPECT_EQ(s.openvpn_udp.network, "172.22.3.0");
         ASSERT_EQ(s.openvpn_udp.ccd_users.size(), 1u);
         EXPECT_EQ(s.openvpn_udp.ca_cert, "");
       }},
      {"the default second listener is off; the services follow their ports", "vpn",
       J(R"({"enabled":false,"wireguard":{"listen_port":0},"hysteria":{"listen":""},"xray":{"listen_port":0},
             "stunnel":{"accept_port":0}})"),
       [](StateData& s) { s.vpn_components.trojan = true; }, "",
       [](const StateData& s) {
         // Zero ports and an empty listen turn those services off. trojan is absent from the
         // payload and keeps its true selection. openvpn_tcp keeps its default network.
         EXPECT_FALSE(s.components.vpn_server);
         EXPECT_FALSE(s.vpn_components.wireguard);
         EXPECT_FALSE(s.vpn_components.openvpn_udp);
         EXPECT_FALSE(s.vpn_components.hysteria || s.vpn_components.xray || s.vpn_components.stunnel);
         EXPECT_TRUE(s.vpn_components.trojan);
         EXPECT_EQ(s.openvpn_tcp.network, "172.21.2.0");
       }},
      {"two listeners with the second enabled", "vpn",
       J(R"({"openvpn":{"listeners":[{"port":1},{"enabled":true,"proto":"udp","port":2,"network":"10.9.9.0"}]},
             "wireguard":{"iface":"wg7"}})"),
       nullptr, "",
       [](const StateData& s) {
         // The enabled second listener turns the UDP selection on with its port and network.
         // wireguard merges iface "wg7" and keeps the default address.
         EXPECT_TRUE(s.vpn_components.openvpn_udp);
         EXPECT_EQ(s.openvpn_udp.port, 2);
         EXPECT_EQ(s.openvpn_udp.network, "10.9.9.0");
         EXPECT_EQ(s.wireguard.iface, "wg7");
         EXPECT_EQ(s.wireguard.address_cidr, "172.20.1.1/24");
       }},
      {"posting the answers again keeps what an installation generated", "vpn",
       J(R"({"wireguard":{"listen_port":51820,"address_cidr":"10.66.0.1/24"},
             "openvpn":{"enabled":true,"users":[{"username":"u"},{"username":"new"}],
             "listeners":[{"enabled":true,"proto":"tcp","port":1194}]}})"),
       [](StateData& s) {
         s.wireguard.private_key = "server-private";
         s.wireguard.public_key = "server-public";
         s.openvpn_tcp.ca_cert = "generated CA";
         s.openvpn_tcp.ccd_users = {{"u", "10.8.0.2", "generated-pw", "CERT", "KEY"}};
       },
       "",
       [](const StateData& s) {
         // Generated keys and the CA survive the repost. The posted address_cidr is applied. User
         // "u" is matched by username and keeps its password and key, while the new user starts
         // with an empty password.
         EXPECT_EQ(s.wireguard.private_key, "server-private");
         EXPECT_EQ(s.wireguard.public_key, "server-public");
         EXPECT_EQ(s.wireguard.address_cidr, "10.66.0.1/24");
         EXPECT_EQ(s.openvpn_tcp.ca_cert, "generated CA");
         ASSERT_EQ(s.openvpn_tcp.ccd_users.size(), 2u);
         EXPECT_EQ(s.openvpn_tcp.ccd_users[0].password, "generated-pw");
         EXPECT_EQ(s.openvpn_tcp.ccd_users[0].client_key, "KEY");
         EXPECT_EQ(s.openvpn_tcp.ccd_users[1].password, "");
       }},
      {"vpn_port_forward with everything empty clears only the four selections", "vpn_port_forward", J("{}"),
       [](StateData& s) {
         s.vpn.enabled = true;
         s.vpn_components = {.hysteria = true, .xray = true, .trojan = true, .stunnel = true};
       },
       "",
       [](const StateData& s) {
         // This step leaves vpn.enabled alone and clears only hysteria, xray, trojan and stunnel.
         EXPECT_TRUE(s.vpn.enabled);
         EXPECT_FALSE(s.vpn_components.hysteria || s.vpn_components.xray || s.vpn_components.trojan ||
                      s.vpn_components.stunnel);
         EXPECT_EQ(s.hysteria.listen, "");  // the fresh payload replaces the sections
       }},
      {"vpn_port_forward switches the VPN on for a used protocol", "vpn_port_forward",
       J(R"({"xray":{"listen_port":10000},"trojan":{"public_port":9444},"wireguard":{"iface":"ignored"}})"), nullptr,
       "",
       [](const StateData& s) {
         // A used protocol switches vpn.enabled on. The wireguard object in the payload is ignored
         // by this step, so iface stays "wg0".
         EXPECT_TRUE(s.vpn.enabled);
         EXPECT_TRUE(s.components.vpn_server);
         EXPECT_TRUE(s.vpn_components.xray && s.vpn_components.trojan);
         EXPECT_EQ(s.xray.listen_port, 10000);
         EXPECT_EQ(s.trojan.public_port, 9444);
         EXPECT_EQ(s.vpn.wireguard.iface, "wg0");
       }},
      {"vpn_tunnels with an empty object empties both lists", "vpn_tunnels", J("{}"),
       [](StateData& s) {
         s.vpn.l3_uplinks = {L3UplinkConfig{.name = "u"}};
         s.vpn.web_tunnels = {WebTunnelConfig{.name = "t"}};
       },
       "",
       [](const StateData& s) {
         // completed_steps holds only this step, which shows the fresh state starts with none
         // completed.
         EXPECT_TRUE(s.vpn.l3_uplinks.empty());
         EXPECT_TRUE(s.vpn.web_tunnels.empty());
         EXPECT_EQ(s.completed_steps, (std::vector<std::string>{"vpn_tunnels"}));
       }},
  });
}

}  // namespace
}  // namespace brenlo::wizard
