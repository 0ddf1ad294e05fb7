// The runtime snippet that the proxy and web-admin scripts embed.
#include "install/runtimes.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "install/step_templates.h"
#include "install/template/template.h"
#include "step_render_support.h"

namespace brenlo::install {
namespace {

using testing::PinsFile;
using testing::TempDir;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// With true every listed version gets its own brenlo_install_runtime line, in the order of the log
// line. Only the first version, 2.9.1, is activated, and the trailing newline in the activation
// pattern pins it to exactly that version. The hysteria-server unit is written and systemd
// reloaded at the very end. With false only that first version is installed.
TEST(RuntimeInstallSh, HysteriaEveryVersionFirstActivated) {
  const std::string all = RuntimeInstallSh("hysteria", true);
  EXPECT_EQ(all.substr(0, all.find('\n')), "log 'Installing hysteria 2.9.1, 2.8.2, 2.7.0 (из репозитория)'");
  // The install line carries the id, the version, an asset pattern with {version} and {arch}
  // placeholders, the archive kind and the name, then a final field that is empty here because no
  // pins file is set.
  EXPECT_LT(all.find("brenlo_install_runtime 'hysteria' '2.9.1' 'hysteria-{version}-linux-{arch}' 'raw' 'hysteria' ''"),
            all.find("'2.8.2'"));
  // Install lines run newest first, 2.9.1 before 2.8.2 before 2.7.0, so the version activated is
  // also the first one installed.
  EXPECT_LT(all.find("'2.8.2'"), all.find("'2.7.0'"));
  EXPECT_EQ(Count(all, "brenlo_install_runtime "), 3);
  EXPECT_EQ(Count(all, "brenlo_activate_runtime 'hysteria' '2.9.1'\n"), 1);
  EXPECT_TRUE(all.find("cat >'/etc/systemd/system/hysteria-server.service' <<'BRENLO_RUNTIME_UNIT'\n[Unit]\n") !=
              std::string::npos);
  EXPECT_TRUE(all.ends_with("BRENLO_RUNTIME_UNIT\nsystemctl daemon-reload\n"));

  const std::string first = RuntimeInstallSh("hysteria", false);
  EXPECT_EQ(Count(first, "brenlo_install_runtime "), 1);
  EXPECT_EQ(Count(first, "brenlo_activate_runtime 'hysteria' '2.9.1'\n"), 1);
}

// sing-box writes no unit file and never reloads systemd, and its asset is a tar.gz unpacked as
// 'targz'. An id the manifest lacks yields nothing but a single warning line, whatever the flag.
TEST(RuntimeInstallSh, SingBoxHasNoUnitAndUnknownIdsOnlyWarn) {
  const std::string sing = RuntimeInstallSh("sing-box", false);
  EXPECT_EQ(Count(sing, "systemctl daemon-reload"), 0);
  EXPECT_EQ(Count(sing, "BRENLO_RUNTIME_UNIT"), 0);
  EXPECT_EQ(Count(sing, "'sing-box-{version}-linux-{arch}.tar.gz' 'targz' 'sing-box'"), 1);
  EXPECT_EQ(RuntimeInstallSh("nope", true), "log '  ВНИМАНИЕ: runtime nope отсутствует в манифесте платформы'\n");
}

// The xray unit is a systemd template unit: the instance name %i picks the JSON file under
// /usr/local/etc/xray.
TEST(RuntimeInstallSh, XrayUnitIsATemplateUnit) {
  const std::string xray = RuntimeInstallSh("xray", true);
  EXPECT_NE(xray.find("ExecStart=/usr/local/bin/xray run -config /usr/local/etc/xray/%i.json\n"), std::string::npos);
  EXPECT_NE(xray.find("'xray-{version}-linux-{arch}.zip' 'zip' 'xray'"), std::string::npos);
}

// The operator's pins fill the checksums the manifest does not carry, never replace
// one, and malformed lines are skipped.
TEST(RuntimeSums, OperatorPinsFromTheirFile) {
  // Two distinct 64-character hex values, so each check can tell which pin line landed where.
  const std::string a(64, 'a'), b(64, 'b');
  std::string xray, tool, other;
  {
    // The file mixes a comment, a valid xray amd64 pin, an arm64 line whose sum is not hex, an
    // acme.sh pin for the arch "any", and a pin for a hysteria version not asked about here.
    PinsFile pins("# comment\nxray 26.3.27 amd64 " + a + "\nxray 26.3.27 arm64 NOT-HEX\n" + "acme.sh 3.1.1 any " + b +
                  "\nhysteria 9.9.9 amd64 " + a + "\n");
    // All three lookups must run inside this block, while PinsFile keeps BRENLO_RUNTIME_SUMS set;
    // its destructor unsets the variable again.
    xray = RuntimeInstallSh("xray", true);
    tool = ToolSums("acme.sh", "3.1.1");
    other = ToolSums("acme.sh", "3.0.0");
  }
  // Only the amd64 pin reaches the last field of the xray line. The malformed arm64 line adds
  // nothing.
  EXPECT_NE(xray.find(".zip' 'zip' 'xray' 'amd64:" + a + "'\n"), std::string::npos) << xray;
  // "any" expands to amd64 and arm64 with the same sum, amd64 first, separated by one space.
  EXPECT_EQ(tool, "amd64:" + b + " arm64:" + b);
  EXPECT_EQ(other, "");
  EXPECT_EQ(ToolSums("acme.sh", "3.1.1"), "") << "without the file nothing is pinned";
}

// A marker line is replaced only when it starts exactly with "#brenlo:runtime" and names both an
// id and a mode: "first" gives RuntimeInstallSh(id, false) and "all" gives true. A marker without
// a mode, or with a space after '#', stays as plain text. The final marker has no newline and is
// still replaced, and {{.x}} is left for the later render.
TEST(StepTemplates, RuntimeMarkersBecomeSnippets) {
  const std::string text = "#!/bin/bash\nlog() { :; }\n#brenlo:runtime sing-box first\necho {{.x}}\n"
                           "#brenlo:runtime sing-box\n# brenlo:runtime xray all\n#brenlo:runtime nope all";
  EXPECT_EQ(AssembleStepTemplate(text), "#!/bin/bash\nlog() { :; }\n" + RuntimeInstallSh("sing-box", false) +
                                            "echo {{.x}}\n#brenlo:runtime sing-box\n# brenlo:runtime xray all\n" +
                                            RuntimeInstallSh("nope", true));
  // Every embedded template is already assembled, so no marker may survive in any of them.
  for (const auto& [name, assembled] : EmbeddedTemplates().files()) {
    EXPECT_EQ(assembled.find("#brenlo:runtime"), std::string_view::npos) << name << " keeps a marker";
  }
  EXPECT_NE(EmbeddedTemplates().Find("xray")->find("brenlo_install_runtime 'sing-box' '1.13.14'"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::install
