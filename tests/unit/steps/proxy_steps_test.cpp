// The proxy steps: the ports, files and instances each selection gives, the runtime
// snippets assembled into the scripts, the TUIC credentials kept in the state, and
// hostile passwords that must reach the configuration files unchanged.
#include <gtest/gtest.h>

#include "install/steps/proxies.h"
#include "step_render_support.h"
#include "wizard/json_text.h"

namespace brenlo::install::testing {
namespace {

using wizard::Json;
using wizard::StateData;

// Quotes, a colon, #, $(...), a backslash, a newline and a backtick are each special in JSON, YAML
// or shell.
constexpr char kHostile[] = "p\"a:s#s'w$(touch /tmp/pwned)\\o\nrd `id`";

// Two uploaded certificates let the tests tell which one a step used. Stunnel ports of 0 make it
// fall back to its defaults.
StateData ProxyState() {
  StateData s;
  s.system.domain = "vpn.example.com";
  s.certificates = {{.id = "cert-x", .name = "x", .source = "upload", .domain = "vpn.example.com"},
                    {.id = "cert-t", .name = "t", .source = "upload", .domain = "vpn.example.com"}};
  s.vpn_components.xray = true;
  s.xray = {.transport_mode = "packet-up", .client_uuid = "5f0c2b9e-7f43-4c36-9d38-8c5b1a0f6e21", .cert_id = "cert-x"};
  s.trojan = {.password = kHostile, .cert_id = "cert-t"};
  s.hysteria = {.listen = ":8443", .auth_password = kHostile, .obfs_type = "salamander", .obfs_password = kHostile,
                .masquerade_url = "https://news.example.org/", .cert_id = "cert-x"};
  s.stunnel = {.accept_port = 0, .connect_port = 0, .cert_id = "cert-x"};
  return s;
}

// Collects the given key from each inbound, in inbound order.
std::vector<int64_t> InboundPorts(const Json& config, const char* key) {
  std::vector<int64_t> ports;
  for (const Json& inbound : config["inbounds"]) ports.push_back(inbound[key].get<int64_t>());
  return ports;
}

TEST(XrayStep, PortsInstancesAndCertificateBySelection) {
  struct Case {
    std::string name;
    bool vless, trojan;
    int64_t public_port;
    std::string transport;
    std::vector<int64_t> vless_ports;  // empty: no vless.json
    int64_t tuic_port;                 // 0: no TUIC server
    std::string cert_dir;
  } cases[] = {
      {"VLESS with the default port", true, false, 0, "", {8443, 8445}, 8446, "cert-x"},
      {"VLESS on 10443", true, false, 10443, "", {10443, 10445}, 10446, "cert-x"},
      {"only Trojan takes its own certificate", false, true, 0, "ws", {}, 0, "cert-t"},
      {"both share the VLESS certificate", true, true, 0, "tcp", {8443, 8445}, 8446, "cert-x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = ProxyState();
    s.vpn_components.xray = c.vless;
    s.vpn_components.trojan = c.trojan;
    s.xray.public_port = c.public_port;
    s.trojan.transport = c.transport;
    const Rendered r = RenderStep(s, "xray");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    // The key path is built from the certificate's id, so it tells which certificate an inbound
    // uses.
    const std::string key = "/etc/brenlo-installer/certs/" + c.cert_dir + "/privkey.pem";

    // HereDocBody returns an empty string when there is no such here-document, so empty means the
    // file is not written.
    const std::string vless = HereDocBody(r.script, "XRAY_VLESS");
    EXPECT_EQ(vless.empty(), c.vless_ports.empty());
    EXPECT_EQ(Contains(r.script, "brenlo_restart_active xray@vless"), !c.vless_ports.empty());
    if (!vless.empty()) {
      const Json config = ParsedJson(vless);
      EXPECT_EQ(InboundPorts(config, "port"), c.vless_ports);
      EXPECT_EQ(config["inbounds"][0]["streamSettings"]["xhttpSettings"]["path"], "/app-tcp");
      EXPECT_EQ(config["inbounds"][1]["streamSettings"]["xhttpSettings"]["path"], "/app-h3");
      EXPECT_EQ(config["inbounds"][0]["streamSettings"]["tlsSettings"]["serverName"], "vpn.example.com");
      EXPECT_EQ(config["inbounds"][1]["streamSettings"]["tlsSettings"]["certificates"][0]["keyFile"], key);
    }
    const std::string tuic = HereDocBody(r.script, "TUIC");
    EXPECT_EQ(tuic.empty(), c.tuic_port == 0);
    if (!tuic.empty()) {
      EXPECT_EQ(InboundPorts(ParsedJson(tuic), "listen_port"), std::vector<int64_t>{c.tuic_port});
    }

    const std::string trojan = HereDocBody(r.script, "XRAY_TROJAN");
    EXPECT_EQ(trojan.empty(), !c.trojan);
    if (!trojan.empty()) {
      const Json config = ParsedJson(trojan);
      const Json& inbound = config["inbounds"][0];
      // Trojan listens on 9444 regardless of the public port.
      EXPECT_EQ(inbound["port"], 9444);
      // The hostile password comes back from the parsed JSON unchanged.
      EXPECT_EQ(inbound["settings"]["clients"][0]["password"], kHostile);
      EXPECT_EQ(inbound["streamSettings"]["tlsSettings"]["certificates"][0]["keyFile"], key);
      EXPECT_EQ(inbound["streamSettings"].contains("wsSettings"), c.transport == "ws");
      if (c.transport == "ws") {
        EXPECT_EQ(inbound["streamSettings"]["wsSettings"]["path"], "/app-ip");
      }
    }
  }
}

TEST(XrayStep, ScriptCarriesTheRuntimesAndChecksEachFile) {
  const Rendered r = RenderStep(ProxyState(), "xray");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_TRUE(Contains(r.script, "brenlo_install_runtime 'xray' '26.3.27' 'xray-{version}-linux-{arch}.zip'"));
  EXPECT_TRUE(Contains(r.script, "brenlo_install_runtime 'sing-box' '1.13.14'"));
  EXPECT_TRUE(Contains(r.script, "brenlo_install_config() {")) << "the shell library is carried";
  // Each config file is passed to brenlo_install_config together with its binary's own test
  // command, and the here-document is its input.
  EXPECT_TRUE(Contains(r.script, "brenlo_install_config /usr/local/etc/xray/vless.json /usr/local/bin/xray run -test "
                                 "-config <<'XRAY_VLESS'"));
  EXPECT_TRUE(Contains(r.script, "brenlo_install_config /etc/sing-box/config-tuic.json /usr/local/bin/sing-box check "
                                 "-c <<'TUIC'"));
  // The empty ExecStart= clears the unit's command before the new one is set. %i makes the
  // xray@vless instance read vless.json.
  EXPECT_TRUE(Contains(HereDocBody(r.script, "DROPIN"),
                       "ExecStart=\nExecStart=/usr/local/bin/xray run -config /usr/local/etc/xray/%i.json\n"));
}

TEST(XrayStep, TuicCredentialsAreKeptInTheState) {
  StateData s = ProxyState();
  wizard::State state(s);
  const Rendered r = RenderStepOn(state, "xray");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  // The first render generates the TUIC credentials and writes them into the state: a 36-character
  // UUID and a 20-character password.
  EXPECT_EQ(state.xray.tuic_uuid.size(), 36u);
  EXPECT_EQ(state.xray.tuic_password.size(), 20u);
  const Json tuic = ParsedJson(HereDocBody(r.script, "TUIC"));
  EXPECT_EQ(tuic["inbounds"][0]["users"][0]["uuid"], state.xray.tuic_uuid);
  EXPECT_EQ(tuic["inbounds"][0]["users"][0]["password"], state.xray.tuic_password);

  const std::string kept = state.xray.tuic_password;
  // Rendering the same state again keeps the credentials it already holds.
  ASSERT_TRUE(RenderStepOn(state, "xray").status.ok());
  EXPECT_EQ(state.xray.tuic_password, kept) << "a second run keeps the credentials";

  // Filled even when the step then fails on another value.
  wizard::State broken(ProxyState());
  broken.xray.client_uuid = "";
  EXPECT_EQ(RenderStepOn(broken, "xray").status.error(),
            "xray.client_uuid: is empty; generate it on the wizard's VPN screen");
  EXPECT_EQ(broken.xray.tuic_uuid.size(), 36u);
}

TEST(XrayStep, RefusesPortsWithoutRoomAndEmptyCredentials) {
  struct Case {
    void (*spoil)(StateData&);
    std::string error;
  } cases[] = {
      {[](StateData& s) { s.xray.public_port = 65534; }, "xray.public_port: 65534 is not a port (1 to 65532)"},
      {[](StateData& s) { s.xray.public_port = -1; }, "xray.public_port: -1 is not a port (1 to 65532)"},
      {[](StateData& s) { s.vpn_components.trojan = true; s.trojan.password = ""; },
       "trojan.password: is empty; generate it on the wizard's VPN screen"},
  };
  for (const Case& c : cases) {
    StateData s = ProxyState();
    c.spoil(s);
    EXPECT_EQ(RenderStep(s, "xray").status.error(), c.error);
  }
}

// YAML read back with a real parser: every hostile password arrives as written.
TEST(HysteriaStep, ConfigurationReadsBackWithHostilePasswords) {
  StateData s = ProxyState();
  Rendered r = RenderStep(s, "hysteria");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "log 'Installing hysteria 2.9.1, 2.8.2, 2.7.0 (из репозитория)'"));
  EXPECT_TRUE(Contains(r.script, "brenlo_restart_active hysteria-server"));
  const Json config = ParsedJson(YamlAsJson(HereDocBody(r.script, "HYSTERIA")));
  EXPECT_EQ(config["listen"], ":8443");
  EXPECT_EQ(config["auth"]["password"], kHostile);
  EXPECT_EQ(config["obfs"]["type"], "salamander");
  EXPECT_EQ(config["obfs"]["salamander"]["password"], kHostile);
  EXPECT_EQ(config["tls"]["cert"], "/etc/brenlo-installer/certs/cert-x/fullchain.pem");
  EXPECT_EQ(config["masquerade"]["proxy"]["url"], "https://news.example.org/");
  EXPECT_EQ(config["masquerade"]["proxy"]["rewriteHost"], true);

  // An empty obfs_type drops the obfs section entirely, and an empty listen falls back to ":443".
  s.hysteria.obfs_type = "";
  s.hysteria.listen = "";
  r = RenderStep(s, "hysteria");
  const Json plain = ParsedJson(YamlAsJson(HereDocBody(r.script, "HYSTERIA")));
  EXPECT_FALSE(plain.contains("obfs"));
  EXPECT_EQ(plain["listen"], ":443");

  s.hysteria.auth_password = "";
  EXPECT_EQ(RenderStep(s, "hysteria").status.error(),
            "hysteria.auth_password: is empty; generate it on the wizard's VPN screen");
}

TEST(StunnelStep, ConfigurationByPortsAndVerification) {
  StateData s = ProxyState();
  // With stunnel's ports at 0, it accepts on 4433 and connects on loopback to the tcp OpenVPN
  // port, 1194. The pid file is named by the accept port.
  s.openvpn_tcp.port = 1194;
  Rendered r = RenderStep(s, "stunnel");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_EQ(HereDocBody(r.script, "STUNNEL"),
            "pid = /run/stunnel-openvpn-4433.pid\n\n[openvpn-tls]\naccept = 4433\nconnect = 127.0.0.1:1194\n"
            "cert = /etc/brenlo-installer/certs/cert-x/fullchain.pem\n"
            "key = /etc/brenlo-installer/certs/cert-x/privkey.pem\n");
  EXPECT_TRUE(Contains(r.script, "port=4433\n"));

  // allow_self_signed adds "verify = 0" to the service section.
  s.stunnel = {.accept_port = 8443, .connect_port = 3344, .cert_id = "cert-x", .allow_self_signed = true};
  r = RenderStep(s, "stunnel");
  EXPECT_TRUE(Contains(HereDocBody(r.script, "STUNNEL"), "accept = 8443\nconnect = 127.0.0.1:3344\n"));
  EXPECT_TRUE(Contains(HereDocBody(r.script, "STUNNEL"), "\nverify = 0\n"));

  s.stunnel.accept_port = 70000;
  // Here the upper bound is 65535, not xray's 65532.
  EXPECT_EQ(RenderStep(s, "stunnel").status.error(), "stunnel.accept_port: 70000 is not a port (1 to 65535)");
}

}  // namespace
}  // namespace brenlo::install::testing
