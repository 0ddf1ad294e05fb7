// The DNS resolver and Zabbix steps: the package and file each variant gives, the
// settings written one line per key (a value with a line break is refused, naming its
// field), the key rule that keeps one line per key however often it runs, and the
// resolver switch that waits for an answer.
#include <gtest/gtest.h>

#include "install/step_templates.h"
#include "install/template/template.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using wizard::StateData;

// 64 hexadecimal characters, inside the 32 to 512 range the key check accepts.
constexpr char kPSK[] = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// Mixes both quote kinds, command substitution, backquotes, a semicolon, a comment sign, an equals
// sign and a trailing backslash. It has no line break, so settings must carry it verbatim.
constexpr char kHostileLine[] = "zbx'\"$(touch /tmp/pwned)`id`;#=x\\";

// Agent2 points at a remote active server. The proxy has settings but is not selected as a
// component, so each test turns it on only where needed.
StateData ZabbixState() {
  StateData s;
  s.components.zabbix = true;
  s.zabbix = {.variant = "agent2", .hostname = "node-1", .server_active = "zbx.example.org:10051"};
  s.zabbix_proxy = {.hostname = "proxy-1", .server = "zbx.example.org", .mode = "active"};
  return s;
}

TEST(ZabbixStep, TheVariantSelectsPackageFileAndService) {
  // Only "agent", after trimming and case folding, picks the classic agent. Empty and unknown
  // values fall back to agent2.
  for (const auto& [variant, classic] : std::vector<std::pair<std::string, bool>>{
           {"AGENT", true}, {" agent ", true}, {"agent2", false}, {"", false}, {"other", false}}) {
    SCOPED_TRACE("variant \"" + variant + "\"");
    StateData s = ZabbixState();
    s.zabbix.variant = variant;
    const Rendered r = RenderStep(s, "zabbix");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    const std::string expected = classic ? "package=zabbix-agent\nconf=/etc/zabbix/zabbix_agentd.conf\n"
                                           "service=zabbix-agent\n"
                                         : "package=zabbix-agent2\nconf=/etc/zabbix/zabbix_agent2.conf\n"
                                           "service=zabbix-agent2\n";
    // The three lines must appear together and in this order: the variant's package, config path
    // and service.
    EXPECT_TRUE(Contains(r.script, expected));
  }
}

TEST(ZabbixStep, ServerFollowsTheLocalProxyAndValuesReachTheFileAsTheyStand) {
  struct Case {
    std::string name;
    bool proxy_local;
    std::string server_active, keys;
  } cases[] = {
      {"the local proxy takes the agent", true, "zbx.example.org:10051",
       "ServerActive=127.0.0.1\nServer=127.0.0.1\nHostname=node-1\n"},
      {"the default server", false, "127.0.0.1:10051", "ServerActive=127.0.0.1:10051\nServer=127.0.0.1\nHostname=node-1\n"},
      {"a remote server without a port", false, "zbx.example.org",
       "ServerActive=zbx.example.org\nServer=zbx.example.org\nHostname=node-1\n"},
      {"hostile text stays one value", false, kHostileLine,
       "ServerActive=" + std::string(kHostileLine) + "\nServer=" + std::string(kHostileLine) + "\nHostname=node-1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s = ZabbixState();
    s.components.zabbix_proxy = c.proxy_local;
    s.zabbix.server_active = c.server_active;
    const Rendered r = RenderStep(s, "zabbix");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    EXPECT_EQ(HereDocBody(r.script, "KEYS"), c.keys);
    EXPECT_EQ(Contains(r.script, "агент направлен на 127.0.0.1"), c.proxy_local);
    // With psk_enabled off, no PSK file is referenced anywhere.
    EXPECT_FALSE(Contains(r.script, "agent.psk"));
  }
}

TEST(ZabbixStep, PreSharedKeyGoesToItsFileAndNeverIntoTheSettings) {
  StateData s = ZabbixState();
  s.zabbix.psk_enabled = true;
  s.zabbix.psk_identity = kHostileLine;
  s.zabbix.psk_key = kPSK;
  const Rendered r = RenderStep(s, "zabbix");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  // The key is passed once, as an argument to zabbix_write_psk. The quoted KEYS document carries
  // only the identity and the file path.
  EXPECT_TRUE(Contains(r.script, "zabbix_write_psk /etc/zabbix/agent.psk '" + std::string(kPSK) + "'\n"));
  EXPECT_TRUE(Contains(r.script, "<<'KEYS'\nTLSConnect=psk\nTLSAccept=psk\nTLSPSKIdentity=" + std::string(kHostileLine) +
                                     "\nTLSPSKFile=/etc/zabbix/agent.psk\nKEYS\n"));
  // find and rfind agreeing proves the key occurs exactly once in the script.
  EXPECT_EQ(r.script.find(kPSK), r.script.rfind(kPSK));

  // Only the key changes after a good render, so the refusal comes from its format alone.
  s.zabbix.psk_key = "not-hex";
  EXPECT_EQ(RenderStep(s, "zabbix").status.error(),
            "zabbix.psk_key: must be 32 to 512 hexadecimal characters (openssl rand -hex 32 makes one)");
}

TEST(ZabbixSteps, ALineBreakInAnySettingIsRefusedNamingTheField) {
  // The line break would add a second setting to the file, so every field written as a key line
  // must be refused.
  const std::string injected = "node\nAllowKey=system.run[*]";
  struct Case {
    std::string step, field;
    void (*set)(StateData&, const std::string&);
  } cases[] = {
      {"zabbix", "zabbix.hostname", [](StateData& s, const std::string& v) { s.zabbix.hostname = v; }},
      {"zabbix", "zabbix.server_active", [](StateData& s, const std::string& v) { s.zabbix.server_active = v; }},
      {"zabbix", "zabbix.psk_identity", [](StateData& s, const std::string& v) { s.zabbix.psk_identity = v; }},
      {"zabbix_proxy", "zabbix_proxy.hostname", [](StateData& s, const std::string& v) { s.zabbix_proxy.hostname = v; }},
      {"zabbix_proxy", "zabbix_proxy.server", [](StateData& s, const std::string& v) { s.zabbix_proxy.server = v; }},
      {"zabbix_proxy", "zabbix_proxy.mode", [](StateData& s, const std::string& v) { s.zabbix_proxy.mode = v; }},
      {"zabbix_proxy", "zabbix_proxy.psk_identity",
       [](StateData& s, const std::string& v) { s.zabbix_proxy.psk_identity = v; }},
  };
  // The error names the field path, and the script stays empty, so no partial render is returned.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    StateData s = ZabbixState();
    c.set(s, injected);
    const Rendered r = RenderStep(s, c.step);
    EXPECT_EQ(r.status.error(), c.field + ": holds a line break or control character");
    EXPECT_EQ(r.script, "");
  }
}

TEST(ZabbixProxyStep, ModeDecidesProxyModeAndWhichSideEncrypts) {
  struct Case {
    std::string mode, hostname;
    std::string keys, psk_keys, log_mode;
  } cases[] = {
      {"passive", "", "Server=zbx.example.org\nHostname=zabbix-proxy\nProxyMode=1\n", "TLSAccept=psk\n", "passive"},
      {"", "proxy-1", "Server=zbx.example.org\nHostname=proxy-1\nProxyMode=0\n", "TLSConnect=psk\n", "active"},
      {"active", "  ", "Server=zbx.example.org\nHostname=zabbix-proxy\nProxyMode=0\n", "TLSConnect=psk\n", "active"},
  };
  // Passive mode gives ProxyMode=1 and TLSAccept. Empty or active mode gives ProxyMode=0 and
  // TLSConnect. An empty or blank hostname falls back to zabbix-proxy.
  for (const Case& c : cases) {
    SCOPED_TRACE("mode \"" + c.mode + "\"");
    StateData s = ZabbixState();
    s.components.zabbix_proxy = true;
    s.zabbix_proxy.mode = c.mode;
    s.zabbix_proxy.hostname = c.hostname;
    s.zabbix_proxy.psk_enabled = true;
    s.zabbix_proxy.psk_identity = "proxy-psk";
    s.zabbix_proxy.psk_key = kPSK;
    const Rendered r = RenderStep(s, "zabbix_proxy");
    ASSERT_TRUE(r.status.ok()) << r.status.error();
    EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
    // The database lines follow the mode keys in every case, with user and password left empty.
    EXPECT_EQ(HereDocBody(r.script, "KEYS"), c.keys + "DBName=/var/lib/zabbix/zabbix_proxy.db\nDBUser=\nDBPassword=\n");
    EXPECT_TRUE(Contains(r.script, "<<'KEYS'\n" + c.psk_keys +
                                       "TLSPSKIdentity=proxy-psk\nTLSPSKFile=/etc/zabbix/proxy.psk\nKEYS\n"));
    // An empty mode is logged as active, so the default is resolved before logging.
    EXPECT_TRUE(Contains(r.script, "mode='" + c.log_mode + "'\n"));
  }
}

// The key rule run by bash on a small file, twice: one line per key, commented-out
// lines of the key gone, other lines kept in their place.
TEST(ZabbixSteps, KeyRuleKeepsOneLinePerKey) {
  StateData s = ZabbixState();
  const Rendered r = RenderStep(s, "zabbix");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  // Cuts the shell function out of the rendered script, from its opening line through its closing
  // brace line. end + 3 keeps the "\n}\n", so bash can source it alone.
  const size_t start = r.script.find("zabbix_set_keys() {");
  const size_t end = r.script.find("\n}\n", start);
  ASSERT_NE(start, std::string::npos);
  TempDir dir;
  dir.Write("set_keys.sh", r.script.substr(start, end + 3 - start));
  // The file holds a commented Server, a live Server, a section header, a tab-indented commented
  // Hostname, a look-alike HostnameItem key and an unrelated key.
  dir.Write("agent.conf", "# Server=\nServer=10.0.0.1\n### Option: Hostname\n#\tHostname=\nHostnameItem=system.hostname\nLogFileSize=0\n");
  // Runs the function twice with the same keys through a quoted here-document. The values carry
  // command syntax and backslashes that must land untouched.
  const std::string run = "source set_keys.sh; for i in 1 2; do zabbix_set_keys agent.conf <<'KEYS'\n"
                          "Server=a$(id)`id`\\\\x\nHostname=node 1\nKEYS\ndone; cat agent.conf";
  const auto out = RunIn(dir.path(), {"bash", "-c", run});
  ASSERT_TRUE(out.ok) << out.err;
  // Both commented key lines and the old Server are gone, while the header, HostnameItem and
  // LogFileSize stay in place. The new keys appear once at the end despite two runs.
  EXPECT_EQ(out.out,
            "### Option: Hostname\nHostnameItem=system.hostname\nLogFileSize=0\nServer=a$(id)`id`\\\\x\nHostname=node 1\n");
}

TEST(DNSStep, ResolverIsProvenToAnswerBeforeTheHostUsesIt) {
  StateData s;
  s.vpn_components.dns = true;
  const Rendered r = RenderStep(s, "dns");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  // The three offsets prove order in the script text: the answer check, then the message leaving
  // resolv.conf alone, then the switch to 127.0.0.1.
  const size_t check = r.script.find("if answers; then");
  const size_t failure = r.script.find("resolv.conf is left as it was");
  const size_t switch_over = r.script.find("printf 'nameserver 127.0.0.1\\noptions edns0\\n' >/etc/resolv.conf");
  ASSERT_NE(check, std::string::npos);
  ASSERT_NE(switch_over, std::string::npos);
  EXPECT_LT(check, failure);
  EXPECT_LT(failure, switch_over);
  EXPECT_EQ(HereDocBody(r.script, "SOCKET"),
            "[Socket]\nListenStream=\nListenDatagram=\nListenStream=0.0.0.0:53\nListenDatagram=0.0.0.0:53\n");
}

TEST(StepTemplates, EveryIncludeOfTheCarriedTemplatesResolves) {
  // Embedded templates must be stored already assembled, with no include directive left in them.
  for (const auto& [name, text] : EmbeddedTemplates().files()) {
    EXPECT_EQ(std::string(text).find("#brenlo:include"), std::string::npos) << name;
  }
  const FileTree parts(std::map<std::string, std::string_view>{{"part", "f() { :; }"}});
  // A known include is replaced in place by the part's text, while an unknown one is left as it
  // stands instead of failing.
  EXPECT_EQ(AssembleStepTemplate("#!/bin/bash\n#brenlo:include part\nf\n#brenlo:include missing\n", parts),
            "#!/bin/bash\nf() { :; }\nf\n#brenlo:include missing\n");
}

}  // namespace
}  // namespace brenlo::install::testing
