// The panels' bootstrap files: which uplinks and tunnels they carry, the settings of
// every kind, identifier cleaning, the exact texts for a representative state, the
// time stamp in several zones, and hostile texts that must still give valid JSON (read
// back by Python's own parser).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/local_time.h"
#include "install/steps/bootstrap_files.h"
#include "unit/common/scoped_time_zone.h"
#include "unit/template/bash_helpers.h"
#include "wizard/json_text.h"

namespace brenlo::install::testing {
namespace {

using namespace std::chrono_literals;
using steps::BootstrapSettings;
using steps::BuildWebAdminBootstrapFiles;
using steps::BuildWGAdminPeerSeed;
using steps::L3Settings;
using steps::SafeBootstrapID;
using steps::WebAdminBootstrapFiles;
using steps::WebTunnelSettings;
using wizard::Json;
using wizard::L3UplinkConfig;
using wizard::List;
using wizard::WebTunnelConfig;
using wizard::WGPeer;

// 2026-03-01 12:34:56.789 UTC; the fraction is not written.
std::chrono::system_clock::time_point FixedTime() {
  return std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 12h + 34min + 56s + 789ms;
}

WebAdminBootstrapFiles Build(const List<L3UplinkConfig>& uplinks, const List<WebTunnelConfig>& tunnels) {
  ScopedTimeZone utc("UTC0");
  return BuildWebAdminBootstrapFiles(uplinks, tunnels, FixedTime());
}

// The text as Python's json module reads it (strict UTF-8, no raw control characters
// inside strings), handed back as our JSON value; a text it refuses fails the test.
Json ReadByPython(const std::string& text) {
  TempDir dir;
  dir.Write("file.json", text);
  const RunResult run = RunIn(dir.path(), {"python3", "-c", R"(
import json
with open('file.json', 'rb') as f:
    value = json.loads(f.read().decode('utf-8'))
print(json.dumps(value))
)"});
  EXPECT_TRUE(run.ok) << run.err << "\n" << text;
  Result<Json> parsed = wizard::ParseJson(run.out);
  return run.ok && parsed.ok() ? *parsed : Json();
}

L3UplinkConfig Uplink(std::string type, std::string iface, std::string name = "") {
  return {.enabled = true, .name = std::move(name), .type = std::move(type), .interface_name = std::move(iface)};
}

WebTunnelConfig PortForward(std::string name, std::string type = "trojan_port_forward") {
  return {.enabled = true, .name = std::move(name), .type = std::move(type)};
}

std::vector<std::string> Names(const Json& entries) {
  std::vector<std::string> names;
  if (!entries.is_array()) return names;
  for (const Json& entry : entries) names.push_back(entry.at("name").get<std::string>());
  return names;
}

TEST(SafeBootstrapID, KeepsPlainCharactersOneDashPerCharacter) {
  const std::pair<std::string, std::string> cases[] = {
      {"wg0", "wg0"},
      {"  wg up!", "wg-up-"},
      {"Up_link-2", "Up_link-2"},
      {"a/b.c:d", "a-b-c-d"},
      {"Мой туннель", "-----------"},  // eleven characters, twenty-one bytes
      {"x\xF0\x9F\x9A\x80y", "x-y"},    // a four-byte character
      {"\xff\xfe" "z", "--z"},          // bytes that are no UTF-8: one each
      {"\t vl0 \n", "vl0"},
      {"", "l3"},
      {"   ", "l3"},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(SafeBootstrapID(text), id) << text;
}

TEST(BootstrapSettings, UplinkSettingsByType) {
  L3UplinkConfig full{.server = " hy.example.com ",
                      .server_address = " vpn.example.com ",
                      .server_port = 8443,
                      .password = " pw ",
                      .uuid = " 11111111-2222-3333-4444-555555555555 ",
                      .tls_server_name = " sni.example.com ",
                      .transport = " ws ",
                      .host = " cdn.example.com ",
                      .path = " /p ",
                      .obfs_password = " ob ",
                      .tun_address = " 10.9.0.2/30 ",
                      .settings = {{"extra", " kept "}, {"  ", "blank key"}, {"empty", "  "}, {"transport", "grpc"},
                                   {" spaced ", "v"}}};
  const auto with_type = [](L3UplinkConfig u, std::string type) {
    u.type = std::move(type);
    return u;
  };
  // The operator's own pairs that survive in every kind: blank keys and values are
  // dropped, a key is kept as written and its value trimmed.
  const BootstrapSettings own{{"extra", "kept"}, {" spaced ", "v"}, {"transport", "grpc"}};
  const auto plus = [&](BootstrapSettings fixed) {
    BootstrapSettings all = own;
    for (auto& [key, value] : fixed) all[key] = std::move(value);
    return all;
  };
  struct Case {
    std::string name;
    L3UplinkConfig uplink;
    BootstrapSettings settings;
  } cases[] = {
      {"vless: the fixed keys override the operator's transport",
       with_type(full, "vless_l3"),
       plus({{"server_address", "vpn.example.com"},
             {"server_port", 8443},
             {"user_id", "11111111-2222-3333-4444-555555555555"},
             {"transport", "ws"},
             {"tls_enabled", true},
             {"tls_server_name", "sni.example.com"},
             {"host", "cdn.example.com"},
             {"path", "/p"},
             {"mode", "packet-up"},
             {"tun_address", "10.9.0.2/30"}})},
      {"vless defaults: transport xhttp even over the operator's grpc",
       with_type({.settings = full.settings}, "vless_l3"),
       plus({{"server_address", ""},
             {"server_port", 0},
             {"user_id", ""},
             {"transport", "xhttp"},
             {"tls_enabled", true},
             {"tls_server_name", ""},
             {"host", ""},
             {"path", "/"},
             {"mode", "packet-up"},
             {"tun_address", "172.19.0.2/30"}})},
      {"trojan",
       with_type(full, "trojan_l3"),
       plus({{"server_address", "vpn.example.com"},
             {"server_port", 8443},
             {"password", "pw"},
             {"transport", "ws"},
             {"tls_server_name", "sni.example.com"},
             {"host", "cdn.example.com"},
             {"ws_path", "/p"},
             {"tun_address", "10.9.0.2/30"}})},
      {"trojan defaults",
       with_type({.settings = full.settings}, "trojan_l3"),
       plus({{"server_address", ""},
             {"server_port", 0},
             {"password", ""},
             {"transport", "tcp"},
             {"tls_server_name", ""},
             {"host", ""},
             {"ws_path", "/"},
             {"tun_address", "172.19.0.2/30"}})},
      {"hysteria",
       with_type(full, "hysteria_l3"),
       plus({{"server", "hy.example.com:8443"},
             {"auth_password", "pw"},
             {"obfs_password", "ob"},
             {"tls_sni", "sni.example.com"},
             {"tun_address", "10.9.0.2/30"}})},
      {"hysteria defaults",
       with_type({.settings = full.settings}, "hysteria_l3"),
       plus({{"server", ""},
             {"auth_password", ""},
             {"obfs_password", ""},
             {"tls_sni", ""},
             {"tun_address", "172.19.0.2/30"}})},
      {"tuic: only the operator's pairs", with_type(full, "tuic_l3"), own},
      {"unknown type, no pairs", with_type({}, "other"), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(L3Settings(c.uplink), c.settings) << c.name;
}

TEST(BootstrapSettings, HysteriaServerGetsThePortOnlyWhenItNamesNone) {
  struct Case {
    std::string server;
    int64_t port;
    std::string expected;
  } cases[] = {
      {"hy.example.com", 443, "hy.example.com:443"},
      {" 203.0.113.7 ", 8443, "203.0.113.7:8443"},
      {"hy.example.com:9443", 443, "hy.example.com:9443"},
      {"2001:db8::1", 443, "2001:db8::1"},
      {"hy.example.com", 0, "hy.example.com"},
      {"hy.example.com:9443", 0, "hy.example.com:9443"},
  };
  for (const Case& c : cases) {
    L3UplinkConfig uplink{.type = "hysteria_l3", .server = c.server, .server_port = c.port};
    EXPECT_EQ(L3Settings(uplink).at("server"), c.expected) << c.server << " " << c.port;
  }
}

TEST(BootstrapSettings, WebTunnelSettings) {
  struct Case {
    std::string name;
    WebTunnelConfig tunnel;
    BootstrapSettings settings;
  } cases[] = {
      {"given values, trimmed; the connection overrides the operator's pairs",
       {.server_address = " tr.example.com ",
        .server_port = 443,
        .password = " secret ",
        .transport = " ws ",
        .tls_server_name = " sni.example.com ",
        .host = " cdn.example.com ",
        .path = " /ws ",
        .settings = {{"network", "grpc"}, {"loglevel", " warning "}, {"empty", ""}}},
       {{"loglevel", "warning"},
        {"server_address", "tr.example.com"},
        {"server_port", 443},
        {"password", "secret"},
        {"transport", "ws"},
        {"network", "ws"},
        {"tls_server_name", "sni.example.com"},
        {"host", "cdn.example.com"},
        {"ws_path", "/ws"}}},
      {"defaults",
       {},
       {{"server_address", ""},
        {"server_port", 0},
        {"password", ""},
        {"transport", "tcp"},
        {"network", "tcp"},
        {"tls_server_name", ""},
        {"host", ""},
        {"ws_path", "/app-ip"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(WebTunnelSettings(c.tunnel), c.settings) << c.name;
}

TEST(WebAdminBootstrapFiles, WhichUplinksAndTunnelsAreCarried) {
  L3UplinkConfig disabled = Uplink("vless_l3", "off0");
  disabled.enabled = false;
  WebTunnelConfig disabled_tunnel = PortForward("off");
  disabled_tunnel.enabled = false;
  struct Case {
    std::string name;
    List<L3UplinkConfig> uplinks;
    List<WebTunnelConfig> tunnels;
    std::vector<std::string> configs;  // names in the web-admin file
    std::vector<std::string> external;  // names in the wg-admin file; empty: tunnels is null
  } cases[] = {
      {"the three uplink kinds, in order, then the port-forwards",
       {Uplink("hysteria_l3", "hy0", "A"), Uplink("trojan_l3", "tr0", "B"), Uplink("vless_l3", "vl0", "C")},
       {PortForward("D")},
       {"A", "B", "C", "D"},
       {"A", "B", "C"}},
      {"tuic, other and near-miss types are skipped by both passes",
       {Uplink("tuic_l3", "tu0", "T"), Uplink("wireguard", "wg1", "W"), Uplink("VLESS_L3", "vl1", "V"),
        Uplink("hysteria_l3", "hy0", "H")},
       {},
       {"H"},
       {"H"}},
      {"disabled and interface-less uplinks are skipped",
       {disabled, Uplink("trojan_l3", " \t "), Uplink("vless_l3", "vl0")},
       {},
       {"L3 vl0"},
       {"L3 vl0"}},
      {"only web tunnels: wg-admin's file still comes, with tunnels null",
       {Uplink("tuic_l3", "tu0")},
       {PortForward(" Office "), PortForward("ssh", "ssh_port_forward"), PortForward("  "), disabled_tunnel},
       {"Office"},
       {}},
  };
  for (const Case& c : cases) {
    const WebAdminBootstrapFiles files = Build(c.uplinks, c.tunnels);
    const Json web_admin = ReadByPython(files.web_admin);
    const Json wg_admin = ReadByPython(files.wg_admin);
    EXPECT_EQ(Names(web_admin.value("configs", Json())), c.configs) << c.name;
    EXPECT_EQ(Names(wg_admin.value("tunnels", Json())), c.external) << c.name;
    if (c.external.empty()) {
      EXPECT_TRUE(wg_admin.at("tunnels").is_null()) << c.name;
    }
  }
}

TEST(WebAdminBootstrapFiles, NoConfigurationGivesTwoEmptyTexts) {
  L3UplinkConfig disabled = Uplink("hysteria_l3", "hy0");
  disabled.enabled = false;
  const std::pair<List<L3UplinkConfig>, List<WebTunnelConfig>> cases[] = {
      {{}, {}},
      {{disabled, Uplink("tuic_l3", "tu0"), Uplink("vless_l3", "")}, {PortForward("x", "ssh_port_forward")}},
  };
  for (const auto& [uplinks, tunnels] : cases) {
    const WebAdminBootstrapFiles files = Build(uplinks, tunnels);
    EXPECT_EQ(files.web_admin, "");
    EXPECT_EQ(files.wg_admin, "");
  }
}

TEST(WebAdminBootstrapFiles, InterfaceNameBecomesIdentifierUnitAndDisplayName) {
  const WebAdminBootstrapFiles files = Build({Uplink("hysteria_l3", "  wg up!")}, {});
  const Json config = ReadByPython(files.web_admin).at("configs").at(0);
  const Json tunnel = ReadByPython(files.wg_admin).at("tunnels").at(0);
  EXPECT_EQ(config.at("name"), "L3 wg up!");
  EXPECT_EQ(config.at("interface_name"), "wg up!");
  EXPECT_EQ(config.at("settings").at("bootstrap_id"), "installer-wg-up-");
  EXPECT_EQ(tunnel.at("name"), "L3 wg up!");
  EXPECT_EQ(tunnel.at("interface_name"), "wg up!");
  EXPECT_EQ(tunnel.at("external_id"), "installer-wg-up-");
  EXPECT_EQ(tunnel.at("external_unit"), "webadmin-installer-wg-up-.service");
}

// One state with every kind of entry, the texts written out by hand.
TEST(WebAdminBootstrapFiles, ExactTexts) {
  L3UplinkConfig vless = Uplink("vless_l3", " vl0 ");
  vless.dns_resolver_ip = " 10.0.0.53 ";
  vless.dns_resolver_auto = true;
  vless.probe_targets = " 1.1.1.1, 9.9.9.9 ";
  vless.server_address = "vpn.example.com";
  vless.server_port = 8443;
  vless.uuid = "5f0c8a8e-1d2b-4c3a-9e7f-0a1b2c3d4e5f";
  vless.tls_server_name = "vpn.example.com";
  vless.host = "cdn.example.com";
  vless.settings = {{"alpn", " h2 "}, {"transport", "ws"}};
  L3UplinkConfig hysteria = Uplink("hysteria_l3", "hy0", " Hy uplink ");
  hysteria.mtu = 1400;
  hysteria.server = "hy.example.com";
  hysteria.server_port = 443;
  hysteria.password = "pw";
  hysteria.obfs_password = "ob";
  hysteria.tls_server_name = "hy.example.com";
  hysteria.tun_address = " 10.9.0.2/30 ";
  WebTunnelConfig rdp = PortForward(" Office RDP ");
  rdp.local_port = 13389;
  rdp.remote_host = "10.1.2.3";
  rdp.remote_port = 3389;
  rdp.server_address = "tr.example.com";
  rdp.server_port = 443;
  rdp.password = "secret";
  rdp.transport = "ws";
  rdp.tls_server_name = "tr.example.com";

  const WebAdminBootstrapFiles files =
      Build({vless, Uplink("tuic_l3", "tu0"), hysteria}, {rdp, PortForward("ssh", "ssh_port_forward")});

  EXPECT_EQ(files.web_admin, R"({
  "kind": "web-admin",
  "version": 1,
  "exported_at": "2026-03-01T12:34:56Z",
  "source": "installer",
  "contains_secrets": true,
  "configs": [
    {
      "name": "L3 vl0",
      "type": "vless_l3",
      "local_host": "",
      "local_port": 0,
      "remote_host": "",
      "remote_port": 0,
      "protocol": "tcp",
      "mode": "l3_uplink",
      "interface_name": "vl0",
      "mtu": 1280,
      "dns_resolver_ip": "10.0.0.53",
      "dns_resolver_auto": true,
      "probe_targets": "1.1.1.1, 9.9.9.9",
      "enabled": true,
      "settings": {
        "alpn": "h2",
        "bootstrap_id": "installer-vl0",
        "host": "cdn.example.com",
        "mode": "packet-up",
        "path": "/",
        "server_address": "vpn.example.com",
        "server_port": 8443,
        "tls_enabled": true,
        "tls_server_name": "vpn.example.com",
        "transport": "xhttp",
        "tun_address": "172.19.0.2/30",
        "user_id": "5f0c8a8e-1d2b-4c3a-9e7f-0a1b2c3d4e5f"
      }
    },
    {
      "name": "Hy uplink",
      "type": "hysteria_l3",
      "local_host": "",
      "local_port": 0,
      "remote_host": "",
      "remote_port": 0,
      "protocol": "tcp",
      "mode": "l3_uplink",
      "interface_name": "hy0",
      "mtu": 1400,
      "dns_resolver_auto": false,
      "enabled": true,
      "settings": {
        "auth_password": "pw",
        "bootstrap_id": "installer-hy0",
        "obfs_password": "ob",
        "server": "hy.example.com:443",
        "tls_sni": "hy.example.com",
        "tun_address": "10.9.0.2/30"
      }
    },
    {
      "name": "Office RDP",
      "type": "trojan_port_forward",
      "local_host": "127.0.0.1",
      "local_port": 13389,
      "remote_host": "10.1.2.3",
      "remote_port": 3389,
      "protocol": "tcp",
      "mode": "port_forward",
      "interface_name": "",
      "mtu": 0,
      "dns_resolver_auto": false,
      "enabled": true,
      "settings": {
        "host": "",
        "network": "ws",
        "password": "secret",
        "server_address": "tr.example.com",
        "server_port": 443,
        "tls_server_name": "tr.example.com",
        "transport": "ws",
        "ws_path": "/app-ip"
      }
    }
  ]
})");

  EXPECT_EQ(files.wg_admin, R"({
  "kind": "wg-admin",
  "version": 1,
  "exported_at": "2026-03-01T12:34:56Z",
  "source": "installer",
  "contains_secrets": false,
  "tunnels": [
    {
      "name": "L3 vl0",
      "type": "external",
      "interface_name": "vl0",
      "allowed_ips": "0.0.0.0/0",
      "table_off": true,
      "enabled": true,
      "provider": "web-admin",
      "external_id": "installer-vl0",
      "external_unit": "webadmin-installer-vl0.service",
      "dns_resolver_ip": "10.0.0.53",
      "dns_resolver_auto": true,
      "dns_probe_enabled": true
    },
    {
      "name": "Hy uplink",
      "type": "external",
      "interface_name": "hy0",
      "allowed_ips": "0.0.0.0/0",
      "table_off": true,
      "enabled": true,
      "provider": "web-admin",
      "external_id": "installer-hy0",
      "external_unit": "webadmin-installer-hy0.service",
      "dns_resolver_auto": false,
      "dns_probe_enabled": true
    }
  ]
})");
}

TEST(WebAdminBootstrapFiles, OnlyWebTunnelsExactWGAdminText) {
  const WebAdminBootstrapFiles files = Build({}, {PortForward("fwd")});
  EXPECT_EQ(files.wg_admin, R"({
  "kind": "wg-admin",
  "version": 1,
  "exported_at": "2026-03-01T12:34:56Z",
  "source": "installer",
  "contains_secrets": false,
  "tunnels": null
})");
}

TEST(WebAdminBootstrapFiles, ExportedAtInTheLocalZoneToTheSecond) {
  const std::pair<const char*, std::string> cases[] = {
      {"UTC0", "2026-03-01T12:34:56Z"},
      {"<+0530>-5:30", "2026-03-01T18:04:56+05:30"},
      {"<-03>3", "2026-03-01T09:34:56-03:00"},
  };
  for (const auto& [zone, stamp] : cases) {
    ScopedTimeZone tz(zone);
    const WebAdminBootstrapFiles files = BuildWebAdminBootstrapFiles({Uplink("vless_l3", "vl0")}, {}, FixedTime());
    EXPECT_EQ(ReadByPython(files.web_admin).at("exported_at"), stamp) << zone;
    EXPECT_EQ(ReadByPython(files.wg_admin).at("exported_at"), stamp) << zone;
  }
}

TEST(WebAdminBootstrapFiles, WithoutATimeStampsTheCurrentOne) {
  const std::time_t before = std::time(nullptr);
  const WebAdminBootstrapFiles files = BuildWebAdminBootstrapFiles({}, {PortForward("fwd")});
  const std::time_t after = std::time(nullptr);
  const std::string stamp = ReadByPython(files.web_admin).at("exported_at").get<std::string>();
  EXPECT_TRUE(stamp == Rfc3339Local(before) || stamp == Rfc3339Local(after)) << stamp;
}

TEST(WGAdminPeerSeed, ExactTextKeepsPeersWithAPublicKey) {
  const List<WGPeer> peers{
      {.name = "phone", .public_key = "cGhvbmU=", .private_key = "cHJpdg==", .allowed_ips = "10.66.66.5/32"},
      {.name = "no key", .allowed_ips = "10.66.66.9/32", .keepalive = 10},
      {.name = "laptop", .public_key = "bGFwdG9w", .allowed_ips = "10.66.66.6", .keepalive = 15},
  };
  EXPECT_EQ(BuildWGAdminPeerSeed(peers), R"([
  {
    "name": "phone",
    "public_key": "cGhvbmU=",
    "private_key": "cHJpdg==",
    "allocated_ip": "10.66.66.5",
    "persistent_keepalive": 25
  },
  {
    "name": "laptop",
    "public_key": "bGFwdG9w",
    "private_key": "",
    "allocated_ip": "10.66.66.6",
    "persistent_keepalive": 15
  }
])");
}

TEST(WGAdminPeerSeed, NoPeerKeptGivesAnEmptyArray) {
  const List<WGPeer> cases[] = {{}, {{.name = "no key", .allowed_ips = "10.66.66.9/32"}}};
  for (const List<WGPeer>& peers : cases) EXPECT_EQ(BuildWGAdminPeerSeed(peers), "[]");
}

// Names and secrets that would break out of a JSON string or a here-document: every
// text still parses, the value reads back as given (bytes that are no UTF-8 as
// U+FFFD), and no line of a file is more than JSON punctuation or a key.
TEST(BootstrapFiles, HostileTextsGiveValidJson) {
  const std::pair<std::string, std::string> values[] = {
      {"quote\" back\\slash", "quote\" back\\slash"},
      {"line\nEOF\nbreak\r\ttab\x01\x1f", "line\nEOF\nbreak\r\ttab\x01\x1f"},
      {"</script><b>&amp;", "</script><b>&amp;"},
      {"sep\xE2\x80\xA8para\xE2\x80\xA9", "sep\xE2\x80\xA8para\xE2\x80\xA9"},
      {"bad\xff\xc3(", "bad\xEF\xBF\xBD\xEF\xBF\xBD("},
      {"$(canary) `canary` 'q'", "$(canary) `canary` 'q'"},
  };
  for (const auto& [value, read_back] : values) {
    L3UplinkConfig uplink = Uplink("trojan_l3", "tr0", value);
    uplink.password = value;
    uplink.dns_resolver_ip = value;
    uplink.settings = {{value, value}};
    WebTunnelConfig tunnel = PortForward(value);
    tunnel.host = value;
    const WebAdminBootstrapFiles files = Build({uplink}, {tunnel});
    const std::string seed = BuildWGAdminPeerSeed({{.name = value, .public_key = value, .allowed_ips = value}});

    const Json web_admin = ReadByPython(files.web_admin);
    const Json wg_admin = ReadByPython(files.wg_admin);
    const Json peers = ReadByPython(seed);
    const Json& up = web_admin.at("configs").at(0);
    EXPECT_EQ(up.at("name"), read_back);
    EXPECT_EQ(up.at("dns_resolver_ip"), read_back);
    EXPECT_EQ(up.at("settings").at("password"), read_back);
    EXPECT_EQ(up.at("settings").at(read_back), read_back);
    EXPECT_EQ(web_admin.at("configs").at(1).at("settings").at("host"), read_back);
    EXPECT_EQ(wg_admin.at("tunnels").at(0).at("name"), read_back);
    EXPECT_EQ(peers.at(0).at("name"), read_back);
    EXPECT_EQ(peers.at(0).at("allocated_ip"), read_back.substr(0, read_back.find('/')));
    for (const std::string& text : {files.web_admin, files.wg_admin, seed}) {
      for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        EXPECT_TRUE(line.find_first_of(" {}[]") == 0) << line;
        start = end + 1;
      }
    }
  }
}

}  // namespace
}  // namespace brenlo::install::testing
