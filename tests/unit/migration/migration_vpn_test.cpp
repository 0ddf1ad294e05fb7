// The VPN section: module switch, WireGuard, OpenVPN listeners, Hysteria, Xray,
// Trojan and stunnel; and the whole-state checks.
#include "migration_cases.h"
#include "wizard/defaults.h"

namespace brenlo::install::testing {
namespace {

// Shared PKI fragment without braces. OpenVPNInput splices it into the openvpn object, and every
// built section expects it back.
constexpr const char* kPKI = R"("pki":{"ca_cert":"CA","ca_key":"CAK","server_cert":"SC","server_key":"SK",
    "dh_params":"DH","tls_auth_key":"TA"})";
// One unified user. In a built section it reappears under ccd_users with the same five fields.
constexpr const char* kUsers = R"("users":[{"username":"u1","ip":"10.8.0.10","password":"p","client_cert":"C",
    "client_key":"K"}])";

// sections goes straight after the opening brace, so it must be empty or end with a comma.
// listeners must be a JSON array.
std::string OpenVPNInput(const std::string& sections, const std::string& listeners) {
  return "{" + sections + R"("vpn":{"openvpn":{"enabled":true,)" + kPKI + "," + kUsers +
         R"(,"listeners":)" + listeners + "}}}";
}

// The section built from a listener: the listener's values, the shared PKI and users,
// nothing else.
std::string BuiltSection(const std::string& listener_values) {
  // allowed_sources null replaces whatever list the old section held, because Overlay lets null
  // replace.
  return "{" + listener_values + R"(,"ca_cert":"CA","ca_key":"CAK","server_cert":"SC","server_key":"SK",
      "dh_params":"DH","tls_auth_key":"TA","ccd_users":[{"username":"u1","ip":"10.8.0.10","password":"p",
      "client_cert":"C","client_key":"K"}],"allowed_sources":null})";
}

constexpr const char* kUDPListener =
    R"({"enabled":true,"proto":"udp","port":1194,"device":"tun","tun_iface":"tun5","network":"10.9.0.0",
        "netmask":"255.255.255.0"})";
// The same listener as section fields: enabled is dropped and everything else carries over.
constexpr const char* kUDPValues =
    R"("port":1194,"proto":"udp","device":"tun","tun_iface":"tun5","network":"10.9.0.0","netmask":"255.255.255.0")";

// A listener's position, not its protocol, picks the section. The first listener goes to
// openvpn_tcp and the second to openvpn_udp, so a UDP listener in first place fills the TCP
// section. A disabled listener leaves its slot's section and switch alone. A third listener is
// ignored. With OpenVPN switched off, even enabled listeners move nothing. The built section
// overwrites old values such as port 3344 and ca_cert OLD.
const std::vector<MigrationCase> kOpenVPNCases = {
    {"a UDP listener in first place fills the TCP section and drops its allowed sources",
     OpenVPNInput(R"("openvpn_tcp":{"port":3344,"proto":"tcp","allowed_sources":["198.51.100.0/24"],
                     "ca_cert":"OLD"},)",
                  std::string("[") + kUDPListener + "]"),
     std::string(R"({"vpn_components":{"openvpn_tcp":true},"openvpn_tcp":)") + BuiltSection(kUDPValues) + "}"},
    {"a disabled first listener leaves the TCP section, the second fills UDP",
     OpenVPNInput(R"("openvpn_tcp":{"port":3344,"proto":"tcp"},)",
                  std::string(R"([{"enabled":false,"proto":"tcp","port":3344},)") + kUDPListener + "]"),
     std::string(R"({"vpn_components":{"openvpn_udp":true},"openvpn_udp":)") + BuiltSection(kUDPValues) + "}"},
    {"listeners after the second are skipped",
     OpenVPNInput("", std::string(R"([{"enabled":false},{"enabled":false},)") + kUDPListener + "]"), "{}"},
    {"switched-off OpenVPN moves nothing",
     R"({"vpn":{"openvpn":{"enabled":false,"listeners":[{"enabled":true,"port":1194}]}}})", "{}"},
};

// A protocol's section is replaced only when its trigger is set. The triggers are: WireGuard
// listen_port, Hysteria listen, an Xray local or public port, Trojan enabled or a public port, and
// stunnel accept_port. Replacement resets whatever the answers omit. Old WireGuard peers, the
// Hysteria password, the Xray path, the Trojan password and the stunnel connect_port are all
// cleared. Without the trigger the old section stays, even when other answers differ. Uplinks and
// tunnels stay in vpn and select nothing.
const std::vector<MigrationCase> kServerCases = {
    {"the VPN module selects the VPN server", R"({"vpn":{"enabled":true}})",
     R"({"components":{"vpn_server":true}})"},
    {"a WireGuard port replaces the whole section",
     R"({"wireguard":{"iface":"wg9","mtu":1400,"peers":[{"name":"old","public_key":"X"}]},
         "vpn":{"wireguard":{"iface":"wg0","listen_port":51820,"address_cidr":"10.66.0.1/24","private_key":"PK"}}})",
     R"({"vpn_components":{"wireguard":true},"wireguard":{"iface":"wg0","address_cidr":"10.66.0.1/24",
        "listen_port":51820,"mtu":0,"postup_iface":"","snat_source":"","private_key":"PK","public_key":"",
        "peers":null}})"},
    {"no WireGuard port leaves the section", R"({"wireguard":{"iface":"wg9"},"vpn":{"wireguard":{"iface":"wg0"}}})",
     "{}"},
    {"a Hysteria listen address replaces the section",
     R"({"hysteria":{"auth_password":"old"},"vpn":{"hysteria":{"listen":":443","obfs_type":"salamander"}}})",
     R"({"vpn_components":{"hysteria":true},"hysteria":{"listen":":443","auth_password":"","obfs_type":"salamander"}})"},
    {"no Hysteria listen address leaves the section",
     R"({"hysteria":{"auth_password":"old"},"vpn":{"hysteria":{"auth_password":"new"}}})", "{}"},
    {"an Xray local port replaces the section",
     R"({"xray":{"path":"/old"},"vpn":{"xray":{"listen_port":10000}}})",
     R"({"vpn_components":{"xray":true},"xray":{"listen_port":10000,"path":""}})"},
    {"an Xray public port alone replaces the section", R"({"vpn":{"xray":{"public_port":8443}}})",
     R"({"vpn_components":{"xray":true},"xray":{"public_port":8443}})"},
    {"no Xray port leaves the section", R"({"xray":{"path":"/old"},"vpn":{"xray":{"path":"/new"}}})", "{}"},
    {"Trojan switched on replaces the section", R"({"trojan":{"password":"old"},"vpn":{"trojan":{"enabled":true}}})",
     R"({"vpn_components":{"trojan":true},"trojan":{"enabled":true,"password":""}})"},
    {"a Trojan port alone replaces the section", R"({"vpn":{"trojan":{"public_port":9444,"transport":"ws"}}})",
     R"({"vpn_components":{"trojan":true},"trojan":{"public_port":9444,"transport":"ws"}})"},
    {"an stunnel port replaces the section",
     R"({"stunnel":{"connect_port":1},"vpn":{"stunnel":{"accept_port":4433,"allow_self_signed":true}}})",
     R"({"vpn_components":{"stunnel":true},"stunnel":{"accept_port":4433,"connect_port":0,"allow_self_signed":true}})"},
    {"no stunnel port leaves the section", R"({"stunnel":{"connect_port":1},"vpn":{"stunnel":{"cert_id":"c"}}})",
     "{}"},
    {"uplinks and tunnels stay in the VPN section",
     R"({"vpn":{"l3_uplinks":[{"enabled":true,"name":"up"}],"web_tunnels":[{"enabled":true,"name":"t"}]}})", "{}"},
};

TEST(MigrationVPN, OpenVPNListeners) { RunMigrationCases(kOpenVPNCases); }
TEST(MigrationVPN, Servers) { RunMigrationCases(kServerCases); }

TEST(Migration, BuiltOpenVPNSectionHasNoDNSPushList) {
  wizard::StateData state;
  // This value exists only in the old section, so building from the listener must not keep it.
  state.openvpn_tcp.dns_push = {"10.8.0.1"};
  state.vpn.openvpn.enabled = true;
  wizard::OpenVPNListener listener;
  listener.enabled = true;
  listener.port = 3344;
  // The single enabled listener takes the first slot, which is openvpn_tcp, so port 3344 lands
  // there.
  state.vpn.openvpn.listeners = {listener};
  migrateToLegacyLocked(state);
  EXPECT_TRUE(state.openvpn_tcp.dns_push.empty());
  EXPECT_EQ(state.openvpn_tcp.port, 3344);
}

// A state as the wizard leaves it: defaults and answers on nearly every page.
wizard::StateData RichState() {
  // FreshStateData gives the defaults, then DecodeJson lays the answers over them. The first
  // listener is TCP 3344 and the second the UDP one, so both OpenVPN sections get built.
  wizard::StateData state = wizard::FreshStateData();
  const std::string answers = std::string(R"({"profile":{"wg_admin":true,"web_admin":true,"enable_vpn":true},
      "main":{"node":{"hostname":"edge-1","public_ip":"203.0.113.5","netplan":{"enabled":true,
              "address":"203.0.113.5/24","dns":["1.1.1.1"]}},
              "access":{"ssh_allowed":["198.51.100.1"],"peer_ips":"10.0.0.2","open_ssh_to_world":true},
              "domain":{"primary_fqdn":"vpn.example.com","direct_names":["a.example.com"]},
              "tls":{"dns_provider":"regru","dns_creds":{"REGRU_USER":"u"},"challenge":"dns","email":"a@b.c"},
              "ha":{"role":"primary","node_name":"edge-1","priority":10},
              "firewall":{"wan_iface":"ens3","wan_ip":"203.0.113.5","allowed_ports":["80/tcp"]},
              "services":{"dnscrypt":true,"zabbix_agent":true},
              "panels":{"domain":"panel.example.com","https_port":8443,"wg_admin":true}},
      "vpn":{"enabled":true,"openvpn":{"enabled":true,)") +
                              kPKI + "," + kUsers + R"(,"listeners":[{"enabled":true,"proto":"tcp","port":3344},)" +
                              kUDPListener + R"(]},"trojan":{"enabled":true}}})";
  // A decode failure still fails the calling test, though the state is returned either way.
  EXPECT_TRUE(wizard::DecodeJson(answers, state).ok());
  return state;
}

TEST(Migration, SecondRunOnAWholeStateChangesNothing) {
  wizard::StateData state = RichState();
  migrateToLegacyLocked(state);
  // The whole encoded state is compared, so any field the second run touches shows up.
  const std::string once = wizard::EncodeJson(state);
  migrateToLegacyLocked(state);
  EXPECT_EQ(wizard::EncodeJson(state), once);
  // The run did real work, so the comparison above is not between two untouched states.
  EXPECT_EQ(state.cluster.role, "primary");
  EXPECT_TRUE(state.vpn_components.openvpn_udp);
  EXPECT_EQ(state.openvpn_udp.tun_iface, "tun5");
}

TEST(Migration, LeavesRuntimeFieldsAlone) {
  wizard::StateData state = RichState();
  // Installer runtime fields, set by hand. Migration must pass each one through unchanged, and
  // done must stay unset.
  state.installing = true;
  state.error = "e";
  state.log_buf = {wizard::LogMessage{"info", "t", "start"}};
  state.installer_port = 8088;
  migrateToLegacyLocked(state);
  EXPECT_TRUE(state.installing);
  EXPECT_FALSE(state.done);
  EXPECT_EQ(state.error, "e");
  EXPECT_EQ(state.log_buf.size(), 1u);
  EXPECT_EQ(state.installer_port, 8088);
}


// Only WireGuard chosen: the other protocols' unified records hold what every fresh
// state holds. They select nothing and leave the answers of the per-service screens.
TEST(Migration, UntouchedUnifiedProtocolsSelectNothing) {
  // Only vpn.enabled and the OpenVPN switch differ from a fresh state. Every other unified
  // protocol record keeps its defaults.
  wizard::StateData state = wizard::FreshStateData();
  state.vpn.enabled = true;
  state.vpn.openvpn.enabled = false;
  state.hysteria.auth_password = "from-the-hysteria-screen";
  state.stunnel.connect_port = 1194;
  migrateToLegacyLocked(state);
  const wizard::VPNComponentSelection& selected = state.vpn_components;
  // WireGuard ends up selected from the fresh defaults alone. The defaults of the other protocols
  // trigger none of their sections.
  EXPECT_TRUE(selected.wireguard);
  EXPECT_FALSE(selected.hysteria || selected.xray || selected.trojan || selected.stunnel);
  // These per-service values survive because their sections were not rebuilt.
  EXPECT_EQ(state.hysteria.auth_password, "from-the-hysteria-screen");
  EXPECT_EQ(state.stunnel.connect_port, 1194);
}

// A later run rebuilds the sections from the unified answers; what the steps
// generated and stored there (keys, addresses, passwords, certificates) survives.
TEST(Migration, RebuiltSectionsKeepWhatStepsGenerated) {
  wizard::StateData state = RichState();
  // An empty private_key answer lets a key generated later stand.
  state.vpn.wireguard.listen_port = 51820;
  state.vpn.wireguard.private_key = "";
  // The first run builds the sections. The next lines do what install steps would, writing
  // generated values into them.
  migrateToLegacyLocked(state);
  state.wireguard.private_key = "generated-private";
  state.wireguard.public_key = "generated-public";
  state.wireguard.postup_iface = "ens3";
  // u2 has generated values in the section, while the answers give only its name. The line after
  // adds that name.
  state.openvpn_tcp.ccd_users.push_back({"u2", "10.8.0.2", "generated-pw", "CERT2", "KEY2"});
  state.vpn.openvpn.users.push_back({"u2", "", "", "", ""});
  // The unified TLS key is empty while the UDP section holds a generated one.
  state.vpn.openvpn.pki.tls_auth_key = "";
  state.openvpn_udp.tls_auth_key = "generated-ta";

  // The second run rebuilds from the answers. Empty answers keep the stored values; non-empty ones
  // still overwrite.
  migrateToLegacyLocked(state);
  EXPECT_EQ(state.wireguard.private_key, "generated-private");
  EXPECT_EQ(state.wireguard.public_key, "generated-public");
  EXPECT_EQ(state.wireguard.postup_iface, "ens3");
  ASSERT_EQ(state.openvpn_tcp.ccd_users.size(), 2u);
  const wizard::OVPNCCDUser& u2 = state.openvpn_tcp.ccd_users[1];
  EXPECT_EQ(u2.username, "u2");
  EXPECT_EQ(u2.ip, "10.8.0.2");
  EXPECT_EQ(u2.password, "generated-pw");
  EXPECT_EQ(u2.client_cert, "CERT2");
  EXPECT_EQ(u2.client_key, "KEY2");
  EXPECT_EQ(state.openvpn_udp.tls_auth_key, "generated-ta");
  // What the answers do say still wins.
  EXPECT_EQ(state.openvpn_tcp.ccd_users[0].password, "p");
  EXPECT_EQ(state.openvpn_tcp.ca_cert, "CA");
}

}  // namespace
}  // namespace brenlo::install::testing
