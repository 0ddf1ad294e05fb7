// The MTProxy step: who listens on the public port beside the admin front door, the
// variant a value selects, the secret and domain fixed in the state, the image pinned
// by digest, and the plans refused because two programs would take one port.
#include <gtest/gtest.h>

#include <regex>

#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using wizard::Json;
using wizard::StateData;

// 32 hexadecimal characters, the 16-byte form the secret check requires.
constexpr char kSecret[] = "0123456789abcdef0123456789abcdef";

// Telemt on 443 with no panels selected, so by default nothing else claims the public port.
StateData MTProxyState() {
  StateData s;
  s.vpn_components.mtproxy = true;
  s.mtproxy = {.variant = "telemt", .port = 443, .stats_port = 8888, .workers = 1, .secret = kSecret,
               .tls_domain = "www.example.org"};
  return s;
}

TEST(MTProxyStep, TelemtListensBehindTheFrontDoorOnlyWhenTheyShare443) {
  struct Case {
    std::string name;
    int64_t port;
    bool web_admin, server_admin;
    std::string listen_ip;
    int64_t listen_port;
    bool proxy_protocol;  // and no ufw rule
    // Every case writes this value to admin_services.port. The sharing cases leave it at 0 and
    // expect the front door on 443 then.
    int64_t front_door_port = 0;
  } cases[] = {
      {"443 with web-admin", 443, true, false, "127.0.0.1", 9443, true},
      {"443 with only server-admin (the front door is installed then too)", 443, false, true, "127.0.0.1", 9443, true},
      {"443 without panels", 443, false, false, "0.0.0.0", 443, false},
      {"8443 with panels: only 443 is shared", 8443, true, false, "0.0.0.0", 8443, false},
      {"443 with the front door on 8443: nothing to share", 443, true, false, "0.0.0.0", 443, false, 8443},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = MTProxyState();
    s.mtproxy.port = c.port;
    s.admin_services.port = c.front_door_port;
    s.components.web_admin = c.web_admin;
    s.components.server_admin = c.server_admin;
    const Rendered r = RenderStep(s, "mtproxy");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    // The TELEMT here-document is TOML. Converting it to JSON lets the test index sections and
    // compare typed values.
    const Json config = ParsedJson(ConfigAsJson(HereDocBody(r.script, "TELEMT"), "toml"));
    EXPECT_EQ(config["server"]["port"], c.listen_port);
    EXPECT_EQ(config["server"]["listeners"][0]["ip"], c.listen_ip);
    // value() with a default treats a missing proxy_protocol key as false, which is the case for
    // the direct listeners.
    EXPECT_EQ(config["server"].value("proxy_protocol", false), c.proxy_protocol);
    EXPECT_EQ(config["censorship"]["tls_domain"], "www.example.org");
    EXPECT_EQ(config["access"]["users"]["user"], kSecret);
    EXPECT_EQ(config["general"]["modes"], (Json{{"classic", false}, {"secure", false}, {"tls", true}}));
    EXPECT_EQ(config["server"]["api"]["listen"], "127.0.0.1:9091");
    EXPECT_EQ(Contains(r.script, "ufw allow \"$port/tcp\" comment 'mtproxy (telemt)'"), !c.proxy_protocol);
    EXPECT_EQ(Contains(r.script, "no extra firewall rule"), c.proxy_protocol);
    // The script's port variable keeps the requested public port even when telemt itself listens
    // on 9443.
    EXPECT_TRUE(Contains(r.script, "port=" + std::to_string(c.port) + "\n"));
  }
}

TEST(MTProxyStep, TheVariantValueSelectsTheScript) {
  // Only "official", after trimming and case folding, selects the Docker Compose script. Empty and
  // unknown values fall back to telemt.
  for (const auto& [variant, official] : std::vector<std::pair<std::string, bool>>{
           {" Official ", true}, {"OFFICIAL", true}, {"telemt", false}, {"", false}, {"something", false}}) {
    SCOPED_TRACE("variant \"" + variant + "\"");
    StateData s = MTProxyState();
    s.mtproxy.variant = variant;
    s.mtproxy.port = 8443;
    const Rendered r = RenderStep(s, "mtproxy");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(Contains(r.script, "docker compose -f /opt/mtproxy/docker-compose.yml up -d"), official);
    EXPECT_EQ(Contains(r.script, "brenlo_install_runtime 'telemt'"), !official);
  }
}

TEST(MTProxyStep, SecretAndDomainAreFixedInTheStateOnTheFirstRunAndNeverLogged) {
  StateData data = MTProxyState();
  // A blank secret and an empty domain both count as unset, so the first render must fill them.
  data.mtproxy.secret = "  ";
  data.mtproxy.tls_domain = "";
  // RenderStepOn renders on a State, so values the step generates are written back and can be read
  // from state afterwards.
  wizard::State state(data);
  const Rendered first = RenderStepOn(state, "mtproxy");
  ASSERT_TRUE(first.status.ok()) << first.status.error();
  const std::string secret = state.mtproxy.secret;
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{32}"))) << secret;
  EXPECT_EQ(state.mtproxy.tls_domain, "www.google.com");

  // The second render finds both values set and must generate nothing new, yielding a
  // byte-identical script.
  const Rendered again = RenderStepOn(state, "mtproxy");
  EXPECT_EQ(state.mtproxy.secret, secret);
  EXPECT_EQ(again.script, first.script);
  // The secret is written into the configuration once and appears nowhere else.
  const std::string config = HereDocBody(first.script, "TELEMT");
  EXPECT_TRUE(Contains(config, secret));
  // find and rfind agreeing means the secret occurs exactly once in the whole script.
  EXPECT_EQ(first.script.find(secret), first.script.rfind(secret));
}

TEST(MTProxyStep, OfficialContainerIsPinnedAndItsStatisticsStayOnLoopback) {
  const std::string digest(64, 'c');
  // The pin line ends in a 64-character digest of 'c's, so the digest the script should carry is
  // known in advance.
  PinsFile pins("telegrammessenger/proxy latest any " + digest + "\n");
  StateData s = MTProxyState();
  s.mtproxy = {.variant = "official", .port = 8443, .stats_port = 2398, .workers = 4, .secret = kSecret};
  s.components.firewall = true;
  const Rendered r = RenderStep(s, "mtproxy");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  EXPECT_TRUE(Contains(r.script, "digest='sha256:" + digest + "'\n"));
  // The compose file is written with $reference expanded; stand it in for the check.
  std::string compose = HereDocBody(std::regex_replace(r.script, std::regex("<<COMPOSE"), "<<'COMPOSE'"), "COMPOSE");
  // The reference joins image name and digest with "@sha256:", the same form the service's image
  // field is checked against.
  compose = std::regex_replace(compose, std::regex("\\$reference"), "telegrammessenger/proxy@sha256:" + digest);
  const Json config = ParsedJson(YamlAsJson(compose));
  const Json& service = config["services"]["mtproxy"];
  EXPECT_EQ(service["image"], "telegrammessenger/proxy@sha256:" + digest);
  // The public port maps to 443 inside the container, while the statistics port is bound to
  // loopback only.
  EXPECT_EQ(service["ports"], (Json{"8443:443", "127.0.0.1:2398:2398"}));
  EXPECT_EQ(service["environment"], (Json{{"SECRET", kSecret}, {"WORKERS", 4}, {"STATS_PORT", 2398}}));
  EXPECT_EQ(service["restart"], "unless-stopped");

  // After the variable is unset, the same state renders with an empty digest and a warning, so a
  // missing pin is not an error.
  unsetenv("BRENLO_RUNTIME_SUMS");
  const Rendered unpinned = RenderStep(s, "mtproxy");
  ASSERT_TRUE(unpinned.status.ok()) << unpinned.status.error();
  EXPECT_TRUE(Contains(unpinned.script, "digest=''\n"));
  EXPECT_TRUE(Contains(unpinned.script, "has no pinned digest"));
}

TEST(MTProxyStep, RefusesValuesTheProxyCannotUseAndTwoListenersOnOnePort) {
  struct Case {
    std::string name;
    void (*change)(StateData&);
    std::string error;
  } cases[] = {
      {"the official container on 443 beside the front door",
       [](StateData& s) {
         s.mtproxy.variant = "official";
         // Selecting the firewall puts the admin front door on 443, and the official container
         // cannot share it, so the plan is refused.
         s.components.firewall = true;
       },
       "mtproxy.port: port 443 is the admin front door's; choose another MTProxy port or the telemt variant, which "
       "shares port 443 with the front door"},
      {"telemt on the front door's own port",
       [](StateData& s) {
         s.mtproxy.port = 8443;
         s.components.wg_admin = true;
         // Telemt shares only port 443. On any other front door port the clash is refused
         // outright, without the telemt hint.
         s.admin_services.port = 8443;
       },
       "mtproxy.port: port 8443 is the admin front door's; choose another MTProxy port"},
      {"a secret that is not 16 bytes of hex", [](StateData& s) { s.mtproxy.secret = "abc"; },
       "mtproxy.secret: must be 32 hexadecimal characters (16 bytes); leave it empty to have one generated"},
      {"a domain with a command in it", [](StateData& s) { s.mtproxy.tls_domain = "a.example.org\";touch /x;\""; },
       "mtproxy.tls_domain: "},
      {"a port out of range", [](StateData& s) { s.mtproxy.port = 70000; },
       "mtproxy.port: 70000 is not a port (1 to 65535)"},
  };
  // Each case must fail with a message starting with the given text and leave the script empty.
  // The domain case checks only the field prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = MTProxyState();
    c.change(s);
    const Rendered r = RenderStep(s, "mtproxy");
    ASSERT_FALSE(r.status.ok());
    EXPECT_TRUE(r.status.error().starts_with(c.error)) << r.status.error();
    EXPECT_EQ(r.script, "");
  }
  // Hostile text in the two free-text fields never reaches a script: quotes, $(...),
  // backquotes, line breaks and the end words of the here-documents are refused.
  for (const std::string hostile : {"0123456789abcdef0123456789abcde'", "$(touch /tmp/pwned)0123456789abcdef0123",
                                    "`id`", "0123456789abcdef\nTELEMT\ntouch /x", "a.example.org\nCOMPOSE\ntouch /x"}) {
    SCOPED_TRACE(hostile);
    StateData secret = MTProxyState();
    secret.mtproxy.secret = hostile;
    EXPECT_TRUE(RenderStep(secret, "mtproxy").status.error().starts_with("mtproxy.secret: "));
    StateData domain = MTProxyState();
    domain.mtproxy.tls_domain = hostile;
    EXPECT_TRUE(RenderStep(domain, "mtproxy").status.error().starts_with("mtproxy.tls_domain: "));
  }
  // The official container on 443 without panels has the port to itself.
  StateData alone = MTProxyState();
  alone.mtproxy.variant = "official";
  // With no panels selected, no front door claims 443, so the official variant may take it.
  EXPECT_TRUE(RenderStep(alone, "mtproxy").status.ok());
}

}  // namespace
}  // namespace brenlo::install::testing
