// The payloads compiled into the installer match the source tree they were made from,
// and the real start-up platform hands them to the server configuration.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/startup.h"
#include "common/embedded.h"
#include "unit/payloads/payload_helpers.h"

namespace brenlo::payloads::testing {
namespace {

const std::string kSourceDir = BRENLO_SOURCE_DIR;

Files TreeFiles(const FileTree& tree) {
  Files files;
  for (const auto& [path, content] : tree.files()) files[path] = std::string(content);
  return files;
}

TEST(EmbeddedPayloads, FirewallToolIsTheSourceTree) {
  const FileTree& tree = embedded::FirewallSource();
  const auto script = tree.Find("firewall-sync.sh");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(*script, install::testing::ReadFile(kSourceDir + "/firewall_src/firewall-sync.sh"));
  EXPECT_EQ(TreeFiles(tree), FolderFiles(kSourceDir + "/firewall_src"));
}

TEST(EmbeddedPayloads, UnknownModuleHasNoArchive) {
  EXPECT_TRUE(embedded::ModuleArchive("no-such-module").empty());
  EXPECT_TRUE(embedded::ModuleArchive("").empty());
}

struct ModulePayload {
  const char* folder;  // below modules/
  std::string_view server::Config::*field;
};

const ModulePayload kModules[] = {
    {"wg-admin", &server::Config::wg_admin_source},
    {"web-admin", &server::Config::web_admin_source},
    {"server-admin", &server::Config::server_admin_source},
    {"firewall-sync-admin", &server::Config::fw_admin_source},
    {"main-admin", &server::Config::main_admin_source},
    {"brenlo-auth", &server::Config::brenlo_auth_source},
    {"brenlo-common", &server::Config::common_source},
    {"cluster-agent", &server::Config::cluster_agent_source},
};

class RealPlatformPayloads : public ::testing::Test {
 protected:
  void SetUp() override {
    cli::Platform platform = cli::RealPlatform();
    ASSERT_TRUE(platform.payloads);
    platform.payloads(config_);
  }
  server::Config config_;
};

// A module folder that holds only markers gives no archive; one with sources gives an
// archive that unpacks to exactly those sources.
TEST_F(RealPlatformPayloads, ModuleArchivesFollowTheModuleFolders) {
  for (const ModulePayload& m : kModules) {
    SCOPED_TRACE(m.folder);
    const Files sources = FolderFiles(kSourceDir + "/modules/" + m.folder);
    const std::string_view archive = config_.*(m.field);
    EXPECT_EQ(archive, embedded::ModuleArchive(m.folder));
    if (sources.empty()) {
      EXPECT_TRUE(archive.empty());
      continue;
    }
    Result<Files> unpacked = Unpack(archive);
    ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    EXPECT_EQ(*unpacked, sources);
  }
}

TEST_F(RealPlatformPayloads, FirewallToolAndUpdater) {
  ASSERT_TRUE(config_.firewall_source.has_value());
  EXPECT_EQ(TreeFiles(*config_.firewall_source), TreeFiles(embedded::FirewallSource()));

  const std::string updater = kSourceDir + "/payloads/brenlo-update.sh";
  const std::string expected = std::filesystem::exists(updater) ? install::testing::ReadFile(updater) : "";
  EXPECT_EQ(config_.updater_script, expected);
  EXPECT_EQ(config_.updater_script, embedded::UpdaterScript());
}

}  // namespace
}  // namespace brenlo::payloads::testing
