// The encoding and merge rules of the state record, shown on a fresh record.
#include <gtest/gtest.h>

#include <functional>

#include "wizard/defaults.h"
#include "wizard/json_codec.h"
#include "wizard/state.h"

namespace brenlo::wizard {
namespace {

// A StateData with the same default subnets as the wizard step tests.
StateData Fresh() {
  StateData data;
  ApplyDefaults(data, VPNSubnets{"172.20.1.1/24", "172.21.2.0", "172.22.3.0"});
  return data;
}

// The key-order tests rely on items() giving keys in insertion order.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// A fresh record writes a fixed key order. Runtime keys such as error, log_buf and installer_port
// are left out while unset.
TEST(StateCodec, FreshRecordWritesKeysInOrderWithoutRuntimeHistory) {
  const Json json = ToJson(Fresh());
  const std::vector<std::string> want = {
      "current_step", "completed_steps", "components",   "vpn_components", "system",
      "users",        "wireguard",       "openvpn_tcp",  "openvpn_udp",    "hysteria",
      "xray",         "trojan",          "stunnel",      "mtproxy",        "dns",
      "zabbix",       "zabbix_proxy",    "certbot",      "ufw",            "primary_name",
      "direct_names", "certificates",    "admin_services", "wg_admin",     "web_admin",
      "firewall",     "admin_group",     "admin_web_users", "installing",  "done",
      "cluster",      "profile",         "main",         "vpn"};
  EXPECT_EQ(Keys(json), want);
  // Unset lists and maps are null, not [] or {}.
  EXPECT_TRUE(json["completed_steps"].is_null());
  EXPECT_TRUE(json["users"].is_null());
  EXPECT_TRUE(json["admin_services"]["dns_creds"].is_null());
  EXPECT_TRUE(json["wireguard"]["peers"].is_null());
  // The default OpenVPN listener list holds two entries.
  EXPECT_EQ(json["vpn"]["openvpn"]["listeners"].size(), 2u);
}

TEST(StateCodec, RuntimeKeysAppearOnceSet) {
  StateData data = Fresh();
  data.error = "boom";
  data.log_buf.push_back({"info", "line", ""});
  data.step_failures.push_back(StepOutcome{"wireguard", "WireGuard", true, "exit status 1", "", 0});
  data.report.emplace();
  data.installer_port = 8088;
  const Json json = ToJson(data);
  const auto keys = Keys(json);
  // A missing key yields keys.size(), which places it after every present key.
  auto pos = [&](const std::string& key) { return std::find(keys.begin(), keys.end(), key) - keys.begin(); };
  // Runtime keys stand between done and cluster, installer_port after cluster.
  EXPECT_LT(pos("done"), pos("error"));
  EXPECT_LT(pos("error"), pos("log_buf"));
  EXPECT_LT(pos("log_buf"), pos("step_failures"));
  EXPECT_LT(pos("step_failures"), pos("report"));
  EXPECT_LT(pos("report"), pos("cluster"));
  EXPECT_LT(pos("cluster"), pos("installer_port"));
  // The empty third field of the log entry is left out, so only level and text remain.
  EXPECT_EQ(json["log_buf"][0], Json::parse(R"({"level":"info","text":"line"})"));
  // The empty fifth field is omitted, while the zero "at" is still written.
  EXPECT_EQ(json["step_failures"][0],
            Json::parse(R"({"id":"wireguard","label":"WireGuard","critical":true,"error":"exit status 1","at":0})"));
  // An empty report writes its lists as null and leaves out the omitted ones.
  EXPECT_EQ(DumpJson(json["report"]),
            R"({"system":{"hostname":"","ip":"","domain":"","iface":""},"users":null,"services":null,"files":null})");
}

TEST(StateCodec, OmittedWhenEmptyFields) {
  WGPeer peer;
  peer.name = "phone";
  // private_key is omitted while empty and written once set.
  EXPECT_EQ(EncodeJson(peer), R"({"name":"phone","public_key":"","allowed_ips":"","keepalive":0})");
  peer.private_key = "k";
  EXPECT_EQ(ToJson(peer)["private_key"], "k");

  L3UplinkConfig uplink;
  // An empty settings map is omitted, and a filled one is written as an object.
  EXPECT_FALSE(ToJson(uplink).contains("settings"));
  WebTunnelConfig tunnel;
  EXPECT_FALSE(ToJson(tunnel).contains("settings"));
  tunnel.settings["sni"] = "x";
  EXPECT_EQ(ToJson(tunnel)["settings"], Json::parse(R"({"sni":"x"})"));

  TLSCertificate cert;
  cert.id = "cert-1";
  // Empty certificate fields beyond id, name, source and domain are not written.
  EXPECT_EQ(EncodeJson(cert), R"({"id":"cert-1","name":"","source":"","domain":""})");
  OSUser user;
  EXPECT_FALSE(ToJson(user).contains("ssh_key"));
}

// dns_push is neither written nor read. The decode below applies port and leaves the earlier
// dns_push in place.
TEST(StateCodec, DNSPushListIsNeverSerialised) {
  StateData data = Fresh();
  data.openvpn_tcp.dns_push = {"10.0.0.1"};
  EXPECT_FALSE(ToJson(data)["openvpn_tcp"].contains("dns_push"));
  ASSERT_TRUE(DecodeJson(R"({"openvpn_tcp":{"dns_push":["9.9.9.9"],"port":1194}})", data).ok());
  EXPECT_EQ(data.openvpn_tcp.dns_push, (std::vector<std::string>{"10.0.0.1"}));
  EXPECT_EQ(data.openvpn_tcp.port, 1194);
}

struct MergeCase {
  std::string name;
  std::string json;
  // Matched as a substring, since the full message carries a prefix.
  std::string want_error;  // substring; empty = no error
  std::function<void(const StateData&)> check;
};

TEST(StateCodec, MergeRules) {
  const std::vector<MergeCase> cases = {
      {"partial object keeps every default", R"({"wireguard":{"listen_port":1234}})", "",
       [](const StateData& s) {
         EXPECT_EQ(s.wireguard.listen_port, 1234);
         EXPECT_EQ(s.wireguard.iface, "wg0");
         EXPECT_EQ(s.wireguard.mtu, 1200);
         EXPECT_EQ(s.wireguard.address_cidr, "172.20.1.1/24");
         EXPECT_EQ(s.hysteria.listen, ":443");
       }},
      {"unknown keys are ignored", R"({"no_such_key":1,"system":{"hostname":"n1","bogus":[1]}})", "",
       [](const StateData& s) { EXPECT_EQ(s.system.hostname, "n1"); }},
      {"array replaces the list and elements start from zero", R"({"vpn":{"openvpn":{"listeners":[{"port":1194}]}}})",
       "",
       [](const StateData& s) {
         ASSERT_EQ(s.vpn.openvpn.listeners.size(), 1u);
         EXPECT_EQ(s.vpn.openvpn.listeners[0].port, 1194);
         // A decoded array element starts from zero values, not defaults, so enabled is false and
         // proto is "".
         EXPECT_FALSE(s.vpn.openvpn.listeners[0].enabled);
         EXPECT_EQ(s.vpn.openvpn.listeners[0].proto, "");
       }},
      {"null empties a list", R"({"vpn":{"openvpn":{"listeners":null}}})", "",
       [](const StateData& s) { EXPECT_TRUE(s.vpn.openvpn.listeners.IsNull()); }},
      {"null leaves scalars and record sections unchanged",
       R"({"current_step":null,"wireguard":null,"xray":{"listen_port":null,"path":null}})", "",
       [](const StateData& s) {
         // null for a scalar or a record section leaves the fresh default in place.
         EXPECT_EQ(s.current_step, "profile");
         EXPECT_EQ(s.wireguard.iface, "wg0");
         EXPECT_EQ(s.xray.listen_port, 10000);
         EXPECT_EQ(s.xray.path, "/app-tcp");
       }},
      {"map adds and overwrites, keeps other keys", R"({"admin_services":{"dns_creds":{"B":"2","A":"9"}}})", "",
       [](const StateData& s) {
         EXPECT_EQ(s.admin_services.dns_creds.at("A"), "9");
         EXPECT_EQ(s.admin_services.dns_creds.at("B"), "2");
         // "Z" was set before decoding, and a map merge keeps keys the payload does not name.
         EXPECT_EQ(s.admin_services.dns_creds.at("Z"), "keep");
       }},
      {"null empties a map", R"({"admin_services":{"dns_creds":null}})", "",
       [](const StateData& s) { EXPECT_TRUE(s.admin_services.dns_creds.empty()); }},
      {"wrong type is skipped, others apply, first error in document order",
       R"({"system":{"hostname":"h2","timezone":7},"wireguard":{"listen_port":"x","mtu":1400},"done":"yes"})",
       "json: cannot decode number into text field \"system.timezone\"",
       [](const StateData& s) {
         EXPECT_EQ(s.system.hostname, "h2");
         // Each mistyped field keeps its old value while the other fields apply. The error names
         // system.timezone, the first failure in document order.
         EXPECT_EQ(s.system.timezone, "Europe/Moscow");
         EXPECT_EQ(s.wireguard.listen_port, 51820);
         EXPECT_EQ(s.wireguard.mtu, 1400);
         EXPECT_FALSE(s.done);
       }},
      {"wrong element type keeps the element at zero and names its index",
       R"({"users":[{"username":"a"},{"username":5,"sudoer":true}]})",
       "field \"users[1].username\"",
       [](const StateData& s) {
         ASSERT_EQ(s.users.size(), 2u);
         // The mistyped element field stays empty while sudoer in the same element is still
         // applied.
         EXPECT_EQ(s.users[1].username, "");
         EXPECT_TRUE(s.users[1].sudoer);
       }},
      {"a non-object for a record section is a type error", R"({"wireguard":[1,2],"primary_name":"n.example"})",
       "cannot decode array into object field \"wireguard\"",
       [](const StateData& s) {
         // The section sent as an array is left whole, and primary_name later in the document
         // still applies.
         EXPECT_EQ(s.wireguard.iface, "wg0");
         EXPECT_EQ(s.primary_name, "n.example");
       }},
      {"fractions and out-of-range numbers are not integers",
       R"({"xray":{"listen_port":1.5,"public_port":9223372036854775808,"target_port":-3}})",
       "cannot decode number into integer field \"xray.listen_port\"",
       [](const StateData& s) {
         // 1.5 is a fraction and 9223372036854775808 is one past the int64 maximum, so both keep
         // their defaults. The negative value is accepted.
         EXPECT_EQ(s.xray.listen_port, 10000);
         EXPECT_EQ(s.xray.public_port, 8443);
         EXPECT_EQ(s.xray.target_port, -3);
       }},
      {"a wrong-typed map value is skipped", R"({"admin_services":{"dns_creds":{"A":1,"C":"3"}}})",
       "field \"admin_services.dns_creds.A\"",
       [](const StateData& s) {
         // The mistyped "A" is not added, "C" is added, and the error names the map key.
         EXPECT_FALSE(s.admin_services.dns_creds.contains("A"));
         EXPECT_EQ(s.admin_services.dns_creds.at("C"), "3");
       }},
      {"null removes the optional report", R"({"report":null})", "",
       [](const StateData& s) { EXPECT_FALSE(s.report.has_value()); }},
      {"a vpn object with only l3_uplinks keeps the other defaults", R"({"vpn":{"l3_uplinks":[{"name":"up1"}]}})", "",
       [](const StateData& s) {
         // Giving only l3_uplinks leaves every other default in vpn untouched, including both
         // listeners.
         ASSERT_EQ(s.vpn.l3_uplinks.size(), 1u);
         EXPECT_EQ(s.vpn.wireguard.iface, "wg0");
         EXPECT_EQ(s.vpn.wireguard.address_cidr, "172.20.1.1/24");
         EXPECT_EQ(s.vpn.hysteria.obfs_type, "salamander");
         EXPECT_EQ(s.vpn.xray.public_port, 8443);
         EXPECT_EQ(s.vpn.trojan.public_port, 9444);
         EXPECT_EQ(s.vpn.stunnel.accept_port, 4433);
         ASSERT_EQ(s.vpn.openvpn.listeners.size(), 2u);
         EXPECT_EQ(s.vpn.openvpn.listeners[1].network, "172.22.3.0");
       }},
  };
  // Each case decodes into a fresh record that also holds a "Z" credential and a report, so the
  // map-merge and null-report cases have prior values to test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateData state = Fresh();
    state.admin_services.dns_creds["Z"] = "keep";
    state.report.emplace();
    const Status status = DecodeJson(c.json, state);
    if (c.want_error.empty()) {
      EXPECT_TRUE(status.ok()) << status.error();
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.error().find(c.want_error), std::string::npos) << status.error();
    }
    c.check(state);
  }
}

// Unclosed input, trailing text, empty text and a trailing comma must each fail with a "json: "
// error and leave the encoded state unchanged.
TEST(StateCodec, SyntaxErrorChangesNothing) {
  StateData state = Fresh();
  const std::string before = EncodeJson(state);
  for (const char* text : {R"({"system":{"hostname":"x"})", R"({"system":{"hostname":"x"}} trailing)", "",
                           R"({"current_step":"users",})"}) {
    const Status status = DecodeJson(text, state);
    EXPECT_FALSE(status.ok()) << text;
    // rfind with position 0 checks only for the prefix at the very start.
    EXPECT_EQ(status.error().rfind("json: ", 0), 0u) << status.error();
    EXPECT_EQ(EncodeJson(state), before) << text;
  }
}

// An empty array stays an array on output, while null stays null.
TEST(StateCodec, EmptyArrayRoundTripsAsArrayAndNullAsNull) {
  StateData state = Fresh();
  ASSERT_TRUE(DecodeJson(R"({"users":[],"direct_names":null})", state).ok());
  const Json json = ToJson(state);
  EXPECT_TRUE(json["users"].is_array());
  EXPECT_TRUE(json["users"].empty());
  EXPECT_TRUE(json["direct_names"].is_null());
}

// Decoding into a default-constructed record and encoding again must give the same text as the
// original.
TEST(StateCodec, WholeRecordRoundTrips) {
  StateData original = Fresh();
  original.users = {OSUser{"alice", "pw", "/bin/bash", true, "ssh-ed25519 AAAA", false}};
  original.certificates = {TLSCertificate{.id = "cert-7", .alt_names = {"b.example"}}};
  original.main.tls.dns_creds = {{"CF_Token", "t"}};
  original.step_failures = {StepOutcome{"x", "X", false, "", "fix it", 5}};
  StateData decoded;
  ASSERT_TRUE(DecodeJson(EncodeJson(original), decoded).ok());
  EXPECT_EQ(EncodeJson(decoded), EncodeJson(original));
}

TEST(JsonText, CompactFormEscapesHTMLAndReplacesInvalidUTF8) {
  SystemConfig system;
  system.hostname = "<b>&amp;</b>";
  system.domain = std::string("bad\xff\xfe" "byte");
  system.timezone = "line\nsep\xe2\x80\xa8" "end";
  const std::string text = EncodeJson(system);
  EXPECT_NE(text.find(R"("hostname":"\u003cb\u003e\u0026amp;\u003c/b\u003e")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"domain\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD" "byte\""), std::string::npos) << text;
  EXPECT_NE(text.find(R"("timezone":"line\nsep\u2028end")"), std::string::npos) << text;
  // The result parses back to the (repaired) values.
  Result<Json> parsed = ParseJson(text);
  ASSERT_TRUE(parsed.ok());
  // The escapes decode back to the original markup text.
  EXPECT_EQ((*parsed)["hostname"], "<b>&amp;</b>");
}

TEST(JsonText, IndentedFormUsesTwoBlanks) {
  FirewallIPAlias alias{"gw", "10.0.0.1"};
  List<FirewallIPAlias> aliases = {alias};
  Json object = {{"aliases", ToJson(aliases)}, {"empty", Json::array()}, {"none", nullptr}};
  // Nesting is indented by two blanks per level, while empty arrays and null stay on one line.
  EXPECT_EQ(DumpJson(object, {.style = JsonStyle::kIndented}),
            "{\n"
            "  \"aliases\": [\n"
            "    {\n"
            "      \"name\": \"gw\",\n"
            "      \"ip\": \"10.0.0.1\"\n"
            "    }\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"none\": null\n"
            "}");
  // With escape_html off, <, & and > are written as they are.
  EXPECT_EQ(DumpJson(Json("<&>"), {.style = JsonStyle::kIndented, .escape_html = false}), "\"<&>\"");
}

}  // namespace
}  // namespace brenlo::wizard
