// A step-like template embedded at build time, rendered with hostile values, checked
// with bash -n and shellcheck, then run in a temporary folder: the files it writes
// must hold exactly the values, read back by the programs that read them.
#include <gtest/gtest.h>

#include "bash_helpers.h"
#include "common/base64.h"
#include "install/template/template.h"

namespace brenlo::install::testing {
// Gives the tree of embedded fixture templates. The tests look entries up by the bare name
// "sample_step", without the file suffix.
const FileTree& FixtureTemplates();

namespace {

using wizard::Json;

// Places the label in the first peer name, wan_ip and allowed_ips, so one value reaches several
// output files. The second peer has an empty public key, and wg0.conf is expected to hold no
// [Peer] block for it. An empty snat_source selects the MASQUERADE PostUp line. An empty fw ends
// the first forward rule after its port, while "ALL" adds a sixth field.
Json SampleData(const std::string& dir, const std::string& label) {
  return Json{
      {"dir", dir},
      {"label", label},
      {"port", 0},
      {"wireguard",
       {{"iface", "wg0"},
        {"address_cidr", "10.66.0.1/16"},
        {"listen_port", 51820},
        {"postup_iface", "ens3"},
        {"snat_source", ""},
        {"peers",
         {{{"name", label}, {"public_key", "cGVlcjE="}, {"keepalive", 25}},
          {{"name", "no key"}, {"public_key", ""}, {"keepalive", 0}}}}}},
      {"firewall",
       {{"wan_iface", "ens3"},
        {"wan_ip", label},
        {"ip_aliases", {{"office", "198.51.100.7"}, {"backup", "198.51.100.8"}}},
        {"allowed_ips", {"10.0.0.0/8", label}},
        {"restore_ip_forward", true},
        {"forward_rules",
         {{{"listen_ip", "WAN_IP"}, {"listen_port", 8443}, {"proto", "tcp"}, {"forward_ip", "10.0.0.5"},
           {"forward_port", 4433}, {"fw", ""}},
          {{"listen_ip", "WAN_IP"}, {"listen_port", 53}, {"proto", "udp"}, {"forward_ip", "10.0.0.6"},
           {"forward_port", 53}, {"fw", "ALL"}}}}}},
  };
}

// The embedded copy must equal the on-disk template byte for byte. The name with the ".sh.tmpl"
// suffix must not be found.
TEST(SampleScript, FixtureIsEmbeddedByName) {
  const auto embedded = FixtureTemplates().Find("sample_step");
  ASSERT_TRUE(embedded.has_value());
  // The path is taken relative to this source file through __FILE__. Binary mode keeps line
  // endings unaltered for the comparison.
  std::ifstream file(std::filesystem::path(__FILE__).parent_path() / "fixtures/sample_step.sh.tmpl", std::ios::binary);
  const std::string on_disk((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fails early when the file was not found or read, before the byte comparison.
  ASSERT_FALSE(on_disk.empty());
  EXPECT_EQ(*embedded, on_disk);
  EXPECT_FALSE(FixtureTemplates().Find("sample_step.sh.tmpl").has_value());
}

TEST(SampleScript, RendersCheckedScriptThatWritesTheExactValues) {
  // The value holds a single quote, double quotes, both command substitution forms, a semicolon, a
  // backslash, a hash and non-ASCII text. If any of them escapes its quoting, a "pwned" file
  // appears or a written value differs.
  const std::string hostile = "Иван's \"box\" $(touch pwned) `touch pwned` ; \\ #";
  TempDir dir;
  // dir.File("out") becomes the dir field, so the script writes into a subfolder of the temporary
  // folder.
  auto script = RenderNamed(FixtureTemplates(), "sample_step", SampleData(dir.File("out"), hostile));
  ASSERT_TRUE(script.ok()) << script.error();
  dir.Write("step.sh", *script);

  // bash -n only parses the script, so syntax is checked before anything runs.
  const auto syntax = RunIn(dir.path(), {"bash", "-n", "step.sh"});
  EXPECT_TRUE(syntax.ok) << syntax.err;
  const auto lint = RunIn(dir.path(), {"shellcheck", "-s", "bash", "step.sh"});
  EXPECT_TRUE(lint.ok) << lint.out << *script;

  // The script is printed with any failure so the rendered text can be inspected.
  const auto run = RunIn(dir.path(), {"bash", "step.sh"});
  ASSERT_TRUE(run.ok) << run.status << run.err << *script;
  EXPECT_EQ(run.out, "[sample] Writing " + dir.File("out") + "/wg0.conf\n[sample] Label: " + hostile +
                         "\n[sample] WireGuard done\n");
  // Either substitution, if executed, would create "pwned" in the working folder or under out.
  EXPECT_FALSE(dir.Exists("pwned"));
  EXPECT_FALSE(dir.Exists("out/pwned"));

  EXPECT_EQ(dir.Read("out/wg0.conf"),
            "[Interface]\n"
            "Address = 10.66.0.1/16\n"
            "ListenPort = 51820\n"
            "PostUp = iptables -t nat -A POSTROUTING -s '10.66.0.0/16' -o 'ens3' -j MASQUERADE\n"
            "\n"
            "[Peer]\n"
            "# " + hostile + "\n"
            "PublicKey = cGVlcjE=\n"
            "PersistentKeepalive = 25\n");

  // The first rule has an empty fw and so has five fields; the second adds ":ALL".
  EXPECT_EQ(dir.Read("out/forward.rules"),
            "# listen_ip:listen_port:proto:forward_ip:forward_port:fw\n"
            "WAN_IP:8443:tcp:10.0.0.5:4433\n"
            "WAN_IP:53:udp:10.0.0.6:53:ALL\n");

  // firewall.conf's double-quoted values read back as bash reads them (the firewall
  // tool's parser follows the same rules).
  const auto sourced = Bash(dir.path(),
                            "source out/firewall.conf; printf '%s|' \"$WAN_IF\" \"$WAN_IP\" \"$office\" "
                            "\"$backup\" \"${ALLOWED_IPS[@]}\" \"$RESTORE_IP_FORWARD_ON_STOP\"");
  // printf ends each value with a bar, so empty values stay visible. ALLOWED_IPS expands to its
  // two elements, the CIDR and the hostile label.
  ASSERT_TRUE(sourced.ok) << sourced.err << dir.Read("out/firewall.conf");
  EXPECT_EQ(sourced.out, "ens3|" + hostile + "|198.51.100.7|198.51.100.8|10.0.0.0/8|" + hostile + "|true|");
  EXPECT_FALSE(dir.Exists("pwned"));

  // peers is the count 2, which includes the keyless peer. all must equal the whole wireguard
  // object exactly as it was given.
  const Json config = Json::parse(dir.Read("out/config.json"));
  EXPECT_EQ(config.at("label"), Json(hostile));
  EXPECT_EQ(config.at("peers"), Json(2));
  EXPECT_EQ(config.at("all"), SampleData(dir.File("out"), hostile).at("wireguard"));

  // Python's yaml.safe_load reads the file and prints it as JSON, so the YAML is checked through a
  // separate reader.
  const auto yaml = RunIn(dir.path(), {"python3", "-c",
                                       "import json, sys, yaml\n"
                                       "sys.stdout.write(json.dumps(yaml.safe_load(open('out/config.yaml', "
                                       "encoding='utf-8'))))\n"});
  ASSERT_TRUE(yaml.ok) << yaml.err;
  const Json back = Json::parse(yaml.out);
  EXPECT_EQ(back.at("label"), Json(hostile));
  EXPECT_EQ(back.at("h3_port"), Json(8445));
  EXPECT_EQ(back.at("tuic_port"), Json(8446));
  // auth must equal the base64 of the hostile label, computed here by the project's own encoder.
  EXPECT_EQ(back.at("auth"), Json(Base64Encode(hostile)));
}

TEST(SampleScript, SnatBranchAndValuesAFileCannotHold) {
  TempDir dir;
  Json data = SampleData(dir.File("out"), "ok");
  // A non-empty snat_source switches the PostUp rule from MASQUERADE to SNAT with --to-source.
  data["wireguard"]["snat_source"] = "203.0.113.9";
  auto script = RenderNamed(FixtureTemplates(), "sample_step", data);
  ASSERT_TRUE(script.ok()) << script.error();
  EXPECT_NE(script->find("-o 'ens3' -j SNAT --to-source '203.0.113.9'\n"), std::string::npos) << *script;

  // A line break in a value bound for one config line is refused at render time. The error gives
  // the template name, line and column, the check that failed and the field.
  data["wireguard"]["peers"][0]["name"] = "two\nlines";
  EXPECT_EQ(RenderNamed(FixtureTemplates(), "sample_step", data).error(),
            "template render: sample_step:24:13: line: text holds a line break or control character, which one line "
            "cannot hold (value of .name)");
  data = SampleData(dir.File("out"), "ok");
  data["firewall"]["forward_rules"][0]["forward_ip"] = "10.0.0.5:99";
  EXPECT_EQ(RenderNamed(FixtureTemplates(), "sample_step", data).error(),
            "template render: sample_step:46:78: fwrule: text holds a character that a forward.rules field "
            "cannot hold (value of .forward_ip)");
}

}  // namespace
}  // namespace brenlo::install::testing
