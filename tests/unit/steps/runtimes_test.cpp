// The runtime snippet that the proxy and web-admin scripts embed.
#include "install/runtimes.h"

#include <gtest/gtest.h>

namespace brenlo::install {
namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(RuntimeInstallSh, HysteriaEveryVersionFirstActivated) {
  const std::string all = RuntimeInstallSh("hysteria", true);
  EXPECT_EQ(all.substr(0, all.find('\n')), "log 'Installing hysteria 2.9.1, 2.8.2, 2.7.0 (из репозитория)'");
  EXPECT_LT(all.find("brenlo_install_runtime 'hysteria' '2.9.1' 'hysteria-{version}-linux-{arch}' 'raw' 'hysteria' ''"),
            all.find("'2.8.2'"));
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

TEST(RuntimeInstallSh, SingBoxHasNoUnitAndUnknownIdsOnlyWarn) {
  const std::string sing = RuntimeInstallSh("sing-box", false);
  EXPECT_EQ(Count(sing, "systemctl daemon-reload"), 0);
  EXPECT_EQ(Count(sing, "BRENLO_RUNTIME_UNIT"), 0);
  EXPECT_EQ(Count(sing, "'sing-box-{version}-linux-{arch}.tar.gz' 'targz' 'sing-box'"), 1);
  EXPECT_EQ(RuntimeInstallSh("nope", true), "log '  ВНИМАНИЕ: runtime nope отсутствует в манифесте платформы'\n");
}

TEST(RuntimeInstallSh, XrayUnitIsATemplateUnit) {
  const std::string xray = RuntimeInstallSh("xray", true);
  EXPECT_NE(xray.find("ExecStart=/usr/local/bin/xray run -config /usr/local/etc/xray/%i.json\n"), std::string::npos);
  EXPECT_NE(xray.find("'xray-{version}-linux-{arch}.zip' 'zip' 'xray'"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::install
