// The web-admin tunnel bundle: which tunnels the selected services give, every field
// of every tunnel for a full selection, the values derived from the state (host,
// Hysteria port, SSH user, Xray neighbour ports), the panel-side ports, the exact
// text of a small bundle, exported_at in several time zones, and hostile texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "report/web_admin_tunnels.h"
#include "unit/common/scoped_time_zone.h"
#include "wizard/json_text.h"

namespace brenlo::report {
namespace {

using namespace std::chrono_literals;
using wizard::Json;
using wizard::OSUser;
using wizard::ReportFile;
using wizard::StateData;
using wizard::VPNComponentSelection;

// Panel-side ports are drawn from 20000 to 59999 inclusive, 40000 values.
constexpr int64_t kFirstLocalPort = 20000;
constexpr int64_t kLastLocalPort = 59999;

// 2026-03-01 12:34:56.789 UTC; the fraction is not written.
std::chrono::system_clock::time_point FixedTime() {
  // The fraction of a second is there to show that exported_at drops it.
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h + 34min + 56s + 789ms;
}

// A fixed seed keeps the drawn local ports the same from run to run.
std::vector<ReportFile> Build(const StateData& state, uint64_t seed = 7) {
  return BuildWebAdminTunnels(state, {.now = FixedTime(), .seed = seed});
}

// On a parse failure it records the error with the text and returns an empty object so the test
// can go on.
Json Parse(const std::string& text) {
  Result<Json> parsed = wizard::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error() << "\n" << text;
  return parsed.ok() ? *parsed : Json::object();
}

// The entries of the all-tunnels file.
Json Configs(const std::vector<ReportFile>& files) {
  // The first file is always the all-tunnels bundle, whose configs array holds every entry.
  EXPECT_FALSE(files.empty());
  return files.empty() ? Json::array() : Parse(files.front().content).at("configs");
}

std::vector<std::string> Names(const std::vector<ReportFile>& files) {
  std::vector<std::string> names;
  for (const Json& entry : Configs(files)) names.push_back(entry.at("name").get<std::string>());
  return names;
}

// Returns a static empty object when the name is missing so the caller still gets a reference
// after the failure is recorded.
const Json& Entry(const Json& configs, const std::string& name) {
  for (const Json& entry : configs) {
    if (entry.at("name") == name) return entry;
  }
  ADD_FAILURE() << "no tunnel " << name;
  static const Json kNone = Json::object();
  return kNone;
}

// Uplinks carry local_port 0, so only port-forward entries contribute.
std::vector<int64_t> LocalPorts(const std::vector<ReportFile>& files) {
  std::vector<int64_t> ports;
  for (const Json& entry : Configs(files)) {
    if (entry.at("local_port") != 0) ports.push_back(entry.at("local_port").get<int64_t>());
  }
  return ports;
}

// All ten components at once, giving every tunnel the code knows.
VPNComponentSelection Everything() {
  return {.wireguard = true, .openvpn_tcp = true, .openvpn_udp = true, .hysteria = true, .xray = true,
          .trojan = true, .stunnel = true, .mtproxy = true, .dns = true, .certbot = true};
}

// Ports and hosts differ from the defaults on purpose: hysteria listens on 8443, Xray's public
// port is 9000 behind cdn.example.net, and only the second account is a sudoer, so each derived
// value can be traced back.
StateData FullState() {
  StateData state;
  state.vpn_components = Everything();
  state.system.hostname = "node-7";
  state.system.domain = "vpn.example.org";
  state.system.public_ip = "203.0.113.10";
  state.users = {OSUser{.username = "deploy"}, OSUser{.username = "ops", .sudoer = true}};
  state.wireguard.listen_port = 51820;
  state.openvpn_tcp.port = 1194;
  state.openvpn_udp.port = 1195;
  state.hysteria.listen = "0.0.0.0:8443";
  state.hysteria.auth_password = "hy-auth";
  state.hysteria.obfs_password = "hy-obfs";
  state.xray.public_port = 9000;
  state.xray.public_host = "cdn.example.net";
  state.xray.client_uuid = "11111111-1111-4111-8111-111111111111";
  state.xray.tuic_uuid = "22222222-2222-4222-8222-222222222222";
  state.xray.tuic_password = "tuic-pass";
  state.xray.h3_path = "/h3";
  state.xray.transport_mode = "stream-one";
  state.trojan.public_port = 2053;
  state.trojan.password = "tr-pass";
  state.trojan.transport = "ws";
  state.trojan.public_host = "front.example.net";
  state.trojan.path = "/tws";
  state.stunnel.accept_port = 4443;
  return state;
}

// ---- Which tunnels -------------------------------------------------------------------

TEST(WebAdminTunnels, EachTunnelNeedsItsServices) {
  const std::string kStunnel = "stunnel → OpenVPN TCP", kXrayH3 = "xray H3 → OpenVPN TCP",
                    kSsh = "ssh → OpenVPN TCP", kHyUdp = "hysteria → OpenVPN UDP", kHyWg = "hysteria → WireGuard",
                    kTrTcp = "trojan → OpenVPN TCP", kTrWg = "trojan → WireGuard", kTuicWg = "TUIC → WireGuard",
                    kTuicUdp = "TUIC → OpenVPN UDP", kHyL3 = "hysteria L3 uplink", kVl0 = "tuic L3 uplink (vl0)",
                    kTr0 = "tuic L3 uplink (tr0)";
  // A tunnel needs both its front service and its target: WireGuard or Trojan alone gives none,
  // Xray alone gives only its two TUIC uplinks, and the names always come in one fixed order
  // whatever is selected.
  struct Case {
    std::string name;
    VPNComponentSelection on;
    std::vector<std::string> tunnels;
  } cases[] = {
      {"nothing", {}, {}},
      {"services without tunnels", {.stunnel = true, .mtproxy = true, .dns = true, .certbot = true}, {}},
      {"WireGuard alone", {.wireguard = true}, {}},
      {"Trojan alone", {.trojan = true}, {}},
      {"OpenVPN TCP alone", {.openvpn_tcp = true}, {kSsh}},
      {"stunnel in front of OpenVPN TCP", {.openvpn_tcp = true, .stunnel = true}, {kStunnel, kSsh}},
      {"Hysteria alone", {.hysteria = true}, {kHyL3}},
      {"Xray alone", {.xray = true}, {kVl0, kTr0}},
      {"Hysteria and WireGuard", {.wireguard = true, .hysteria = true}, {kHyWg, kHyL3}},
      {"Xray and OpenVPN UDP", {.openvpn_udp = true, .xray = true}, {kTuicUdp, kVl0, kTr0}},
      {"Trojan, WireGuard and OpenVPN TCP",
       {.wireguard = true, .openvpn_tcp = true, .trojan = true},
       {kSsh, kTrTcp, kTrWg}},
      {"everything",
       Everything(),
       {kStunnel, kXrayH3, kSsh, kHyUdp, kHyWg, kTrTcp, kTrWg, kTuicWg, kTuicUdp, kHyL3, kVl0, kTr0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = FullState();
    state.vpn_components = c.on;
    const std::vector<ReportFile> files = Build(state);
    // With no tunnel the bundle is empty, without even the all-tunnels file.
    if (c.tunnels.empty()) {
      EXPECT_TRUE(files.empty());
      continue;
    }
    // One file per tunnel plus the all-tunnels file.
    EXPECT_EQ(files.size(), c.tunnels.size() + 1);
    EXPECT_EQ(Names(files), c.tunnels);
  }
}

TEST(WebAdminTunnels, FilesOfAFullSelection) {
  const std::vector<ReportFile> files = Build(FullState());
  // A file name replaces each character that is not a letter or digit with '_': blank, arrow,
  // blank give "___", and "(vl0)" gives "_vl0_", the arrow counting once despite its three bytes.
  const std::pair<std::string, std::string> expected[] = {
      {"web-admin-tunnels/all-tunnels.json", "web-admin: все туннели (импорт)"},
      {"web-admin-tunnels/stunnel___OpenVPN_TCP.json", "web-admin: stunnel → OpenVPN TCP"},
      {"web-admin-tunnels/xray_H3___OpenVPN_TCP.json", "web-admin: xray H3 → OpenVPN TCP"},
      {"web-admin-tunnels/ssh___OpenVPN_TCP.json", "web-admin: ssh → OpenVPN TCP"},
      {"web-admin-tunnels/hysteria___OpenVPN_UDP.json", "web-admin: hysteria → OpenVPN UDP"},
      {"web-admin-tunnels/hysteria___WireGuard.json", "web-admin: hysteria → WireGuard"},
      {"web-admin-tunnels/trojan___OpenVPN_TCP.json", "web-admin: trojan → OpenVPN TCP"},
      {"web-admin-tunnels/trojan___WireGuard.json", "web-admin: trojan → WireGuard"},
      {"web-admin-tunnels/TUIC___WireGuard.json", "web-admin: TUIC → WireGuard"},
      {"web-admin-tunnels/TUIC___OpenVPN_UDP.json", "web-admin: TUIC → OpenVPN UDP"},
      {"web-admin-tunnels/hysteria_L3_uplink.json", "web-admin: hysteria L3 uplink"},
      {"web-admin-tunnels/tuic_L3_uplink__vl0_.json", "web-admin: tuic L3 uplink (vl0)"},
      {"web-admin-tunnels/tuic_L3_uplink__tr0_.json", "web-admin: tuic L3 uplink (tr0)"},
  };
  ASSERT_EQ(files.size(), std::size(expected));
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].path, expected[i].first);
    EXPECT_EQ(files[i].label, expected[i].second);
    // Files end without a newline.
    EXPECT_FALSE(files[i].content.ends_with("\n")) << files[i].path;
  }

  // Each single file is the same frame (one exported_at for the bundle) around the
  // matching entry of the all-tunnels file.
  Json all = Parse(files[0].content);
  EXPECT_EQ(all.at("kind"), "web-admin");
  EXPECT_EQ(all.at("version"), 1);
  EXPECT_EQ(all.at("source"), "node-7");
  const Json configs = all.at("configs");
  for (size_t i = 1; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].path);
    // Each single file equals the whole bundle with configs cut down to its one entry, so kind,
    // version, source and exported_at match the bundle's.
    Json single = all;
    single["configs"] = Json::array({configs.at(i - 1)});
    EXPECT_EQ(Parse(files[i].content), single);
  }
}

// ---- Every field of every tunnel ------------------------------------------------------

TEST(WebAdminTunnels, EntriesOfAFullSelection) {
  // Settings keys in ascending byte order; ordered JSON compares the order too.
  const std::string kHysteria = R"("auth_password": "hy-auth", "bandwidth_down": 1000, "bandwidth_up": 1000,
      "obfs_password": "hy-obfs", "server": "vpn.example.org:8443", "tls_sni": "vpn.example.org")";
  // Trojan over WebSocket adds host and ws_path; the TLS name stays the server host and not the
  // front host.
  const std::string kTrojan = R"({"host": "front.example.net", "loglevel": "warning", "network": "ws",
      "password": "tr-pass", "server_address": "vpn.example.org", "server_port": 2053,
      "tls_server_name": "vpn.example.org", "ws_path": "/tws"})";
  // The TUIC uplinks reach the server at its address in server_ip, on port 9003 (public 9000 plus
  // 3), with an empty tun_address.
  const std::string kTuicL3 = R"({"password": "tuic-pass", "server_address": "vpn.example.org",
      "server_ip": "203.0.113.10", "server_port": 9003, "tls_insecure": false, "tls_server_name": "cdn.example.net",
      "tun_address": "", "uuid": "22222222-2222-4222-8222-222222222222"})";
  auto tuic = [](int port) {
    return R"({"congestion_control": "bbr", "loglevel": "warn", "password": "tuic-pass",
      "server_address": "vpn.example.org", "server_port": 9003, "target_host": "127.0.0.1", "target_port": )" +
           std::to_string(port) +
           R"(, "tls_server_name": "vpn.example.org", "uuid": "22222222-2222-4222-8222-222222222222"})";
  };
  struct Case {
    std::string name, type, protocol, remote_host;
    int64_t remote_port;
    std::string interface_name;  // empty for port-forwards
    std::string settings;
  } cases[] = {
      {"stunnel → OpenVPN TCP", "stunnel", "tcp", "vpn.example.org", 4443, "",
       R"({"ca_file": "/etc/ssl/certs/ca-certificates.crt", "check_host": "vpn.example.org",
          "ciphers": "HIGH:!aNULL:!MD5", "connect_host": "vpn.example.org", "connect_port": 4443, "debug": "info",
          "disable_sslv2": true, "disable_sslv3": true, "sni": "vpn.example.org", "verify_chain": true})"},
      {"xray H3 → OpenVPN TCP", "xray_openvpn_tcp", "tcp", "127.0.0.1", 1194, "",
       R"({"host": "cdn.example.net", "loglevel": "warning", "mode": "stream-one", "path": "/h3",
          "security": "tls", "server_address": "vpn.example.org", "server_port": 9002,
          "tls_server_name": "cdn.example.net", "use_h3": true,
          "user_id": "11111111-1111-4111-8111-111111111111"})"},
      {"ssh → OpenVPN TCP", "ssh_openvpn_tcp", "tcp", "127.0.0.1", 1194, "",
       R"({"ssh_host": "vpn.example.org", "ssh_key_passphrase": "", "ssh_password": "", "ssh_port": 22,
          "ssh_private_key": "", "ssh_user": "ops"})"},
      {"hysteria → OpenVPN UDP", "hysteria", "udp", "127.0.0.1", 1195, "",
       "{" + kHysteria + R"(, "udp_timeout_sec": 60})"},
      {"hysteria → WireGuard", "hysteria", "udp", "127.0.0.1", 51820, "",
       "{" + kHysteria + R"(, "udp_timeout_sec": 60})"},
      {"trojan → OpenVPN TCP", "trojan_port_forward", "tcp", "127.0.0.1", 1194, "", kTrojan},
      {"trojan → WireGuard", "trojan_port_forward", "tcp", "127.0.0.1", 51820, "", kTrojan},
      {"TUIC → WireGuard", "tuic_port_forward", "udp", "127.0.0.1", 51820, "", tuic(51820)},
      {"TUIC → OpenVPN UDP", "tuic_port_forward", "udp", "127.0.0.1", 1195, "", tuic(1195)},
      {"hysteria L3 uplink", "hysteria_l3", "tcp", "", 0, "hy0", "{" + kHysteria + R"(, "tun_address": ""})"},
      {"tuic L3 uplink (vl0)", "tuic_l3", "udp", "", 0, "vl0", kTuicL3},
      {"tuic L3 uplink (tr0)", "tuic_l3", "udp", "", 0, "tr0", kTuicL3},
  };
  // Keys are compared in order because the entry keeps its insertion order.
  const std::vector<std::string> kPortForwardKeys = {"name", "type", "local_host", "local_port", "remote_host",
                                                     "remote_port", "protocol", "dns_resolver_auto", "enabled",
                                                     "settings"};
  // Uplinks add mode, interface_name, mtu and probe_targets between protocol and the common tail.
  const std::vector<std::string> kUplinkKeys = {"name", "type", "local_host", "local_port", "remote_host",
                                                "remote_port", "protocol", "mode", "interface_name", "mtu",
                                                "dns_resolver_auto", "probe_targets", "enabled", "settings"};

  const Json configs = Configs(Build(FullState()));
  ASSERT_EQ(configs.size(), std::size(cases));
  for (size_t i = 0; i < configs.size(); ++i) {
    const Case& c = cases[i];
    const Json& entry = configs.at(i);
    SCOPED_TRACE(c.name);
    const bool uplink = !c.interface_name.empty();
    std::vector<std::string> keys;
    for (auto it = entry.begin(); it != entry.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, uplink ? kUplinkKeys : kPortForwardKeys);

    EXPECT_EQ(entry.at("name"), c.name);
    EXPECT_EQ(entry.at("type"), c.type);
    EXPECT_EQ(entry.at("protocol"), c.protocol);
    EXPECT_EQ(entry.at("remote_host"), c.remote_host);
    EXPECT_EQ(entry.at("remote_port"), c.remote_port);
    EXPECT_EQ(entry.at("enabled"), false);
    // Only uplinks resolve DNS automatically.
    EXPECT_EQ(entry.at("dns_resolver_auto"), uplink);
    EXPECT_EQ(entry.at("settings"), Parse(c.settings));
    if (uplink) {
      EXPECT_EQ(entry.at("local_host"), "");
      EXPECT_EQ(entry.at("local_port"), 0);
      EXPECT_EQ(entry.at("mode"), "l3_uplink");
      EXPECT_EQ(entry.at("interface_name"), c.interface_name);
      EXPECT_EQ(entry.at("mtu"), 1280);
      EXPECT_EQ(entry.at("probe_targets"), "1.1.1.1, 9.9.9.9");
    } else {
      EXPECT_EQ(entry.at("local_host"), "127.0.0.1");
      EXPECT_GE(entry.at("local_port").get<int64_t>(), kFirstLocalPort);
      EXPECT_LE(entry.at("local_port").get<int64_t>(), kLastLocalPort);
    }
  }
}

// ---- Values derived from the state ----------------------------------------------------

TEST(WebAdminTunnels, ServerHostIsTheDomainElseTheAddressElseAPlaceholder) {
  struct Case {
    std::string name, domain, public_ip, host;
  } cases[] = {
      {"domain and address", "vpn.example.org", "203.0.113.10", "vpn.example.org"},
      {"address only", "", "203.0.113.10", "203.0.113.10"},
      {"neither", "", "", "SERVER_HOST"},
  };
  // Every settings key that names this server rather than a service on it.
  const std::set<std::string> kHostKeys = {"connect_host", "sni",      "check_host",     "server_address",
                                           "ssh_host",     "tls_sni",  "tls_server_name", "host"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = FullState();
    state.system.domain = c.domain;
    state.system.public_ip = c.public_ip;
    // Clearing the listen text, the Xray public host and the Trojan WebSocket leaves only settings
    // that fall back to the server host, and gives hysteria the fallback port 443.
    state.hysteria.listen = "";
    state.xray.public_host = "";
    state.trojan.transport = "tcp";
    const Json configs = Configs(Build(state));
    size_t checked = 0;
    for (const Json& entry : configs) {
      for (auto it = entry.at("settings").begin(); it != entry.at("settings").end(); ++it) {
        if (kHostKeys.count(it.key()) == 0) continue;
        EXPECT_EQ(*it, c.host) << entry.at("name") << " " << it.key();
        ++checked;
      }
    }
    // 22 keys: stunnel 3, xray H3 3, ssh 1, the three hysteria entries 1 each, each of the two
    // Trojan and two TUIC port-forwards and the two TUIC uplinks 2 apiece.
    EXPECT_EQ(checked, 22u);
    EXPECT_EQ(Entry(configs, "stunnel → OpenVPN TCP").at("remote_host"), c.host);
    EXPECT_EQ(Entry(configs, "hysteria L3 uplink").at("settings").at("server"), c.host + ":443");
    // The uplinks reach the server by address even when a domain names it.
    EXPECT_EQ(Entry(configs, "tuic L3 uplink (vl0)").at("settings").at("server_ip"), c.public_ip);
    EXPECT_EQ(Entry(configs, "tuic L3 uplink (tr0)").at("settings").at("server_ip"), c.public_ip);
  }
}

TEST(WebAdminTunnels, ParsePortTakesTheTextAfterTheLastColon) {
  // The digits after the last colon, or the whole trimmed text without a colon, must form 1 to
  // 65535 with no sign or other character; otherwise the fallback is returned, so "0443" gives 443
  // but ":0", ":+80" and "8443:" give the fallback.
  const std::pair<std::string, int64_t> cases[] = {
      {":8443", 8443},     {"0.0.0.0:8443", 8443}, {"[::]:9443", 9443}, {"8443", 8443}, {"  :8443\n", 8443},
      {"0443", 443},       {":65535", 65535},      {"", 443},           {":", 443},     {"abc", 443},
      {":84a3", 443},      {":0", 443},            {":-1", 443},        {":+80", 443},  {":65536", 443},
      {":99999999999999999999", 443},              {"8443:", 443},
  };
  for (const auto& [text, port] : cases) EXPECT_EQ(ParsePort(text, 443), port) << '"' << text << '"';
  EXPECT_EQ(ParsePort("nothing", 7), 7);
}

TEST(WebAdminTunnels, HysteriaServerCarriesTheListenPort) {
  const std::pair<std::string, std::string> cases[] = {
      {":8443", "vpn.example.org:8443"},
      {"[::]:9443", "vpn.example.org:9443"},
      {"", "vpn.example.org:443"},
      {"not a port", "vpn.example.org:443"},
  };
  for (const auto& [listen, server] : cases) {
    SCOPED_TRACE(listen);
    StateData state = FullState();
    state.hysteria.listen = listen;
    const Json configs = Configs(Build(state));
    for (const std::string name : {"hysteria → OpenVPN UDP", "hysteria → WireGuard", "hysteria L3 uplink"}) {
      EXPECT_EQ(Entry(configs, name).at("settings").at("server"), server) << name;
    }
  }
  // An IPv6 host is bracketed, so that the port stays apart from the address.
  StateData state = FullState();
  state.system.domain = "";
  state.system.public_ip = "2001:db8::1";
  EXPECT_EQ(Entry(Configs(Build(state)), "hysteria L3 uplink").at("settings").at("server"), "[2001:db8::1]:8443");
}

// The first sudoer with a name wins; otherwise only the first account counts, so a nameless first
// account gives "admin" even when "web" follows.
TEST(WebAdminTunnels, SshUserIsASudoerElseTheFirstAccountElseAdmin) {
  struct Case {
    std::string name;
    std::vector<OSUser> users;
    std::string user;
  } cases[] = {
      {"a later sudoer", {{.username = "deploy"}, {.username = "root2", .sudoer = true}}, "root2"},
      {"the first of two sudoers", {{.username = "a", .sudoer = true}, {.username = "b", .sudoer = true}}, "a"},
      {"a nameless sudoer is passed over", {{.username = "ops"}, {.username = "", .sudoer = true}}, "ops"},
      {"no sudoer", {{.username = "ops"}, {.username = "web"}}, "ops"},
      {"no sudoer, first account nameless", {{.username = ""}, {.username = "web"}}, "admin"},
      {"no accounts", {}, "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = FullState();
    state.users.assign(c.users.begin(), c.users.end());
    EXPECT_EQ(Entry(Configs(Build(state)), "ssh → OpenVPN TCP").at("settings").at("ssh_user"), c.user);
  }
}

// When set, the H3 port is the public port plus 2 and the TUIC port plus 3 (9000 gives 9002 and
// 9003); unset, they are 8445 and 8446, the TLS host falls back to the domain, the path to
// "/app-h3" and the mode to "packet-up".
TEST(WebAdminTunnels, XrayNeighbourPortsAndDefaults) {
  struct Case {
    std::string name;
    int64_t public_port;
    std::string public_host, h3_path, mode;
    int64_t h3_port, tuic_port;
    std::string tls_host, path, expected_mode;
  } cases[] = {
      {"nothing set", 0, "", "", "", 8445, 8446, "vpn.example.org", "/app-h3", "packet-up"},
      {"all set", 9000, "cdn.example.net", "/h3", "stream-one", 9002, 9003, "cdn.example.net", "/h3", "stream-one"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = FullState();
    state.xray.public_port = c.public_port;
    state.xray.public_host = c.public_host;
    state.xray.h3_path = c.h3_path;
    state.xray.transport_mode = c.mode;
    const Json configs = Configs(Build(state));
    const Json& h3 = Entry(configs, "xray H3 → OpenVPN TCP").at("settings");
    EXPECT_EQ(h3.at("server_port"), c.h3_port);
    EXPECT_EQ(h3.at("tls_server_name"), c.tls_host);
    EXPECT_EQ(h3.at("host"), c.tls_host);
    EXPECT_EQ(h3.at("path"), c.path);
    EXPECT_EQ(h3.at("mode"), c.expected_mode);
    for (const std::string name : {"TUIC → WireGuard", "TUIC → OpenVPN UDP", "tuic L3 uplink (vl0)",
                                   "tuic L3 uplink (tr0)"}) {
      EXPECT_EQ(Entry(configs, name).at("settings").at("server_port"), c.tuic_port) << name;
    }
    EXPECT_EQ(Entry(configs, "tuic L3 uplink (vl0)").at("settings").at("tls_server_name"), c.tls_host);
  }
}

// The network echoes the transport, with an empty one read as "tcp"; host and ws_path appear only
// for "ws", falling back to the server host and "/app-ip", and port 0 gives 9444.
TEST(WebAdminTunnels, TrojanWebSocketFieldsOnlyForWebSocket) {
  struct Case {
    std::string name, transport;
    int64_t public_port;
    std::string public_host, path, settings;
  } cases[] = {
      {"defaults: the port the Trojan server takes without one", "", 0, "front.example.net", "/tws",
       R"({"loglevel": "warning", "network": "tcp", "password": "tr-pass", "server_address": "vpn.example.org",
          "server_port": 9444, "tls_server_name": "vpn.example.org"})"},
      {"WebSocket with nothing stored: the server's host and path", "ws", 0, "", "",
       R"({"host": "vpn.example.org", "loglevel": "warning", "network": "ws", "password": "tr-pass",
          "server_address": "vpn.example.org", "server_port": 9444, "tls_server_name": "vpn.example.org",
          "ws_path": "/app-ip"})"},
      {"another transport", "grpc", 8443, "front.example.net", "/tws",
       R"({"loglevel": "warning", "network": "grpc", "password": "tr-pass", "server_address": "vpn.example.org",
          "server_port": 8443, "tls_server_name": "vpn.example.org"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = FullState();
    state.trojan.transport = c.transport;
    state.trojan.public_port = c.public_port;
    state.trojan.public_host = c.public_host;
    state.trojan.path = c.path;
    const Json configs = Configs(Build(state));
    EXPECT_EQ(Entry(configs, "trojan → OpenVPN TCP").at("settings"), Parse(c.settings));
    EXPECT_EQ(Entry(configs, "trojan → WireGuard").at("settings"), Parse(c.settings));
  }
}

// An unset accept port gives 4433 for both the tunnel's remote port and stunnel's connect port.
TEST(WebAdminTunnels, StunnelPortDefaultsTo4433) {
  StateData state = FullState();
  state.stunnel.accept_port = 0;
  const Json stunnel = Entry(Configs(Build(state)), "stunnel → OpenVPN TCP");
  EXPECT_EQ(stunnel.at("remote_port"), 4433);
  EXPECT_EQ(stunnel.at("settings").at("connect_port"), 4433);
}

// ---- Panel-side ports -------------------------------------------------------------------

TEST(WebAdminTunnels, LocalPortsAreInRangeDistinctAndFollowTheSeed) {
  const StateData state = FullState();
  // The same seed draws the same ports.
  EXPECT_EQ(LocalPorts(Build(state, 42)), LocalPorts(Build(state, 42)));

  std::set<std::vector<int64_t>> bundles;
  int64_t lowest = kLastLocalPort, highest = kFirstLocalPort;
  // Without the redraw, about five of these bundles would repeat a port.
  constexpr uint64_t kBundles = 5000;
  for (uint64_t seed = 0; seed < kBundles; ++seed) {
    const std::vector<int64_t> ports = LocalPorts(Build(state, seed));
    // Twelve tunnels minus three uplinks leave nine port-forwards.
    ASSERT_EQ(ports.size(), 9u);  // one per port-forward
    EXPECT_EQ(std::set<int64_t>(ports.begin(), ports.end()).size(), ports.size()) << "seed " << seed;
    for (const int64_t port : ports) {
      ASSERT_GE(port, kFirstLocalPort);
      ASSERT_LE(port, kLastLocalPort);
      lowest = std::min(lowest, port);
      highest = std::max(highest, port);
    }
    bundles.insert(ports);
  }
  // No two seeds give the same bundle.
  EXPECT_EQ(bundles.size(), kBundles);
  // So many draws reach both ends of the range.
  EXPECT_LT(lowest, kFirstLocalPort + 1000);
  EXPECT_GT(highest, kLastLocalPort - 1000);
}

// Without options the build uses the current time and draws fresh ports on each call.
TEST(WebAdminTunnels, BuiltNowTwiceDiffersInLocalPorts) {
  const StateData state = FullState();
  const auto before = std::chrono::system_clock::now() - 1s;
  const std::vector<ReportFile> first = BuildWebAdminTunnels(state);
  const std::vector<ReportFile> second = BuildWebAdminTunnels(state);
  const auto after = std::chrono::system_clock::now() + 1s;
  EXPECT_NE(LocalPorts(first), LocalPorts(second));
  // exported_at lies between two stamps made the same way (the text sorts as time
  // within one offset).
  auto exported_at = [](const std::vector<ReportFile>& files) {
    return Parse(files.front().content).at("exported_at").get<std::string>();
  };
  // exported_at comes out between bundles stamped one second before and after; comparing the
  // strings works because the offset and width are the same.
  EXPECT_GE(exported_at(first), exported_at(BuildWebAdminTunnels(state, {.now = before})));
  EXPECT_LE(exported_at(first), exported_at(BuildWebAdminTunnels(state, {.now = after})));
}

// ---- The text ----------------------------------------------------------------------------

TEST(WebAdminTunnels, ExportedAtIsLocalTimeWithItsOffset) {
  // POSIX zones invert the sign, so "XST-03:30" is three and a half hours ahead: 12:34:56 UTC is
  // written 16:04:56+03:30, and a zero offset is written "Z".
  const std::pair<const char*, std::string> cases[] = {
      {"UTC0", "2026-03-01T12:34:56Z"},
      {"XST-03:30", "2026-03-01T16:04:56+03:30"},
      {"YST05", "2026-03-01T07:34:56-05:00"},
  };
  StateData state;
  state.vpn_components.hysteria = true;
  for (const auto& [zone, expected] : cases) {
    ScopedTimeZone tz(zone);
    EXPECT_EQ(Parse(Build(state).front().content).at("exported_at"), expected) << zone;
  }
}

TEST(WebAdminTunnels, ExactTextOfStunnelAndOpenVPN) {
  ScopedTimeZone tz("UTC0");
  StateData state;
  state.vpn_components = {.openvpn_tcp = true, .stunnel = true};
  state.system.hostname = "edge-1";
  state.system.domain = "vpn.example.org";
  state.system.public_ip = "203.0.113.10";
  state.users = {OSUser{.username = "deploy"}, OSUser{.username = "ops-admin", .sudoer = true}};
  state.openvpn_tcp.port = 1194;
  const std::vector<ReportFile> files = Build(state);
  ASSERT_EQ(files.size(), 3u);
  const std::vector<int64_t> ports = LocalPorts(files);
  ASSERT_EQ(ports.size(), 2u);

  // Two-space indentation, keys in fixed order, stunnel on 4433 because no accept port is set, and
  // the sudoer "ops-admin" as SSH user.
  const std::string expected = R"({
  "kind": "web-admin",
  "version": 1,
  "exported_at": "2026-03-01T12:34:56Z",
  "source": "edge-1",
  "configs": [
    {
      "name": "stunnel → OpenVPN TCP",
      "type": "stunnel",
      "local_host": "127.0.0.1",
      "local_port": )" + std::to_string(ports[0]) + R"(,
      "remote_host": "vpn.example.org",
      "remote_port": 4433,
      "protocol": "tcp",
      "dns_resolver_auto": false,
      "enabled": false,
      "settings": {
        "ca_file": "/etc/ssl/certs/ca-certificates.crt",
        "check_host": "vpn.example.org",
        "ciphers": "HIGH:!aNULL:!MD5",
        "connect_host": "vpn.example.org",
        "connect_port": 4433,
        "debug": "info",
        "disable_sslv2": true,
        "disable_sslv3": true,
        "sni": "vpn.example.org",
        "verify_chain": true
      }
    },
    {
      "name": "ssh → OpenVPN TCP",
      "type": "ssh_openvpn_tcp",
      "local_host": "127.0.0.1",
      "local_port": )" + std::to_string(ports[1]) + R"(,
      "remote_host": "127.0.0.1",
      "remote_port": 1194,
      "protocol": "tcp",
      "dns_resolver_auto": false,
      "enabled": false,
      "settings": {
        "ssh_host": "vpn.example.org",
        "ssh_key_passphrase": "",
        "ssh_password": "",
        "ssh_port": 22,
        "ssh_private_key": "",
        "ssh_user": "ops-admin"
      }
    }
  ]
})";
  EXPECT_EQ(files[0].content, expected);
}

TEST(WebAdminTunnels, HostileTextsSurviveAsJsonStrings) {
  // Quotes, backslashes, control characters, markup, non-Latin text, the separator sequence,
  // JSON-like text and an empty string each go into every field the state feeds.
  const std::string texts[] = {
      "\"quoted\"", "back\\slash\\", "</script><script>alert(1)</script>", "line\nbreak\r\n", "tab\tand\x01",
      "a & b > c", "ümlaut → 日本", "\xe2\x80\xa8separator", "[{}, \"x\"]", "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    StateData state = FullState();
    state.system.hostname = text;
    state.system.domain = text;
    state.users = {OSUser{.username = text, .sudoer = true}};
    state.hysteria.auth_password = text;
    state.hysteria.obfs_password = text;
    state.xray.client_uuid = text;
    state.xray.tuic_uuid = text;
    state.xray.tuic_password = text;
    state.trojan.password = text;
    state.trojan.path = text;
    const std::vector<ReportFile> files = Build(state);
    // 12 tunnels plus the all-tunnels file.
    ASSERT_EQ(files.size(), 13u);
    for (const ReportFile& file : files) {
      // Safe inside the report's HTML as it is.
      EXPECT_EQ(file.content.find('<'), std::string::npos) << file.path;
      EXPECT_EQ(file.content.find("\xe2\x80\xa8"), std::string::npos) << file.path;
    }
    const Json all = Parse(files[0].content);
    // An empty text falls back: the host to the public address, the user to "admin" and the
    // WebSocket path to "/app-ip".
    const std::string host = text.empty() ? "203.0.113.10" : text;
    const std::string user = text.empty() ? "admin" : text;
    const Json& configs = all.at("configs");
    EXPECT_EQ(all.at("source"), text);
    EXPECT_EQ(Entry(configs, "stunnel → OpenVPN TCP").at("remote_host"), host);
    EXPECT_EQ(Entry(configs, "ssh → OpenVPN TCP").at("settings").at("ssh_user"), user);
    const Json& hysteria = Entry(configs, "hysteria → WireGuard").at("settings");
    EXPECT_EQ(hysteria.at("auth_password"), text);
    EXPECT_EQ(hysteria.at("obfs_password"), text);
    EXPECT_EQ(hysteria.at("server"), host + ":8443");
    EXPECT_EQ(Entry(configs, "xray H3 → OpenVPN TCP").at("settings").at("user_id"), text);
    const Json& trojan = Entry(configs, "trojan → WireGuard").at("settings");
    EXPECT_EQ(trojan.at("password"), text);
    EXPECT_EQ(trojan.at("ws_path"), text.empty() ? "/app-ip" : text);
    const Json& tuic = Entry(configs, "tuic L3 uplink (tr0)").at("settings");
    EXPECT_EQ(tuic.at("uuid"), text);
    EXPECT_EQ(tuic.at("password"), text);
  }
}

TEST(WebAdminTunnels, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  StateData state;
  state.vpn_components.hysteria = true;
  // A lone 0xff byte and a truncated two-byte lead each become one replacement character of three
  // bytes.
  state.system.hostname = "node\xff";
  state.hysteria.auth_password = "\xc3";
  const Json all = Parse(Build(state).front().content);
  EXPECT_EQ(all.at("source"), "node\xef\xbf\xbd");
  EXPECT_EQ(all.at("configs").at(0).at("settings").at("auth_password"), "\xef\xbf\xbd");
}

}  // namespace
}  // namespace brenlo::report
