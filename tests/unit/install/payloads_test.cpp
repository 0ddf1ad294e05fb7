// The payload folders under /tmp belong to root: whatever another local user put
// there first (a folder of their own, files meant to be run, links) is moved away and
// the folder made afresh, mode 0700, before anything is written into it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "archive_fixtures.h"
#include "install/payloads.h"

namespace brenlo::install {
namespace {

namespace fs = std::filesystem;
using testing_fixtures::MakeTarGz;
using testing_fixtures::Mode;
using testing_fixtures::Read;

constexpr uid_t kOtherUser = 65534;  // nobody

struct Owner {
  uid_t uid;
  unsigned mode;
};

Owner OwnerOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return {st.st_uid, st.st_mode & 07777};
}

class PayloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("payloads-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "tmp");
    fs::create_directories(root_ / "outside");
    tmp_ = root_ / "tmp";
    ::umask(022);
    config_.wg_admin_source = archive_;
    config_.updater_script = "#!/bin/bash\necho update\n";
    config_.firewall_source = firewall_;
  }
  void TearDown() override { fs::remove_all(root_); }

  Status Prepare() {
    lines_.clear();
    return PrepareEmbeddedSources(config_, {tmp_.string()}, [&](std::string_view l) { lines_.emplace_back(l); });
  }

  // Something another user made: a folder of theirs with a file of theirs in it.
  void PlantForeignFolder(const fs::path& folder, const std::string& file) {
    fs::create_directories(folder);
    std::ofstream(folder / file) << "#!/bin/sh\necho planted\n";
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(::chown((folder / file).c_str(), kOtherUser, kOtherUser), 0);
    fs::permissions(folder, fs::perms::all);
  }

  void ExpectPrivateFolder(const fs::path& folder) {
    const Owner owner = OwnerOf(folder);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(folder))) << folder;
    EXPECT_EQ(owner.uid, ::geteuid()) << folder;
    EXPECT_EQ(owner.mode, 0700u) << folder;
  }

  fs::path root_, tmp_;
  const std::string archive_ = MakeTarGz({{"go.mod", AE_IFREG, 0644, "module wg"}, {"cmd/x", AE_IFREG, 04755, "x"}});
  const FileTree firewall_ = FileTree({{"firewall-sync.sh", "#!/bin/bash\n"}, {"systemd/fw.service", "[Unit]\n"}});
  server::Config config_;
  std::vector<std::string> lines_;
};

TEST_F(PayloadsTest, UnpacksEveryPayloadIntoPrivateFolders) {
  ASSERT_TRUE(Prepare().ok());
  EXPECT_EQ(lines_, std::vector<std::string>{"extracted wg-admin source to " + (tmp_ / "wgadmin_embedded").string()});
  EXPECT_EQ(Read(tmp_ / "wgadmin_embedded" / "go.mod"), "module wg");
  EXPECT_EQ(Mode(tmp_ / "wgadmin_embedded" / "cmd" / "x"), 0755u) << "no setuid bit from an archive";
  EXPECT_EQ(Read(tmp_ / "brenlo-update.sh"), "#!/bin/bash\necho update\n");
  EXPECT_EQ(Mode(tmp_ / "brenlo-update.sh"), 0755u);
  EXPECT_EQ(Read(tmp_ / "firewall_embedded" / "systemd" / "fw.service"), "[Unit]\n");
  EXPECT_EQ(Mode(tmp_ / "firewall_embedded" / "firewall-sync.sh"), 0644u);
  ExpectPrivateFolder(tmp_ / "wgadmin_embedded");
  ExpectPrivateFolder(tmp_ / "firewall_embedded");
  EXPECT_FALSE(fs::exists(tmp_ / "serveradmin_embedded"));

  // A second run starts from empty folders: nothing of the first one is left over.
  std::ofstream(tmp_ / "firewall_embedded" / "stale.sh") << "old";
  config_.firewall_source = FileTree(std::map<std::string, std::string_view>{{"firewall-sync.sh", "#!/bin/bash\n# v2\n"}});
  ASSERT_TRUE(Prepare().ok());
  EXPECT_EQ(Read(tmp_ / "firewall_embedded" / "firewall-sync.sh"), "#!/bin/bash\n# v2\n");
  EXPECT_FALSE(fs::exists(tmp_ / "firewall_embedded" / "stale.sh"));
}

TEST_F(PayloadsTest, ReplacesFoldersThatAnotherUserMadeFirst) {
  // The attack: a local user creates the firewall folder before the installer does
  // and puts a firewall-sync.sh of their own in it, which root would run later.
  PlantForeignFolder(tmp_ / "firewall_embedded", "firewall-sync.sh");
  PlantForeignFolder(tmp_ / "wgadmin_embedded", "go.mod");
  fs::create_directory_symlink(root_ / "outside", tmp_ / "firewall_embedded" / "systemd");

  ASSERT_TRUE(Prepare().ok());
  ExpectPrivateFolder(tmp_ / "firewall_embedded");
  ExpectPrivateFolder(tmp_ / "wgadmin_embedded");
  EXPECT_EQ(Read(tmp_ / "firewall_embedded" / "firewall-sync.sh"), "#!/bin/bash\n");
  EXPECT_EQ(Read(tmp_ / "wgadmin_embedded" / "go.mod"), "module wg");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(tmp_ / "firewall_embedded" / "systemd")));
  EXPECT_TRUE(fs::is_empty(root_ / "outside")) << "a link in the old folder was followed";
}

TEST_F(PayloadsTest, ReplacesLinksPlantedAtThePayloadNames) {
  fs::create_directory_symlink(root_ / "outside", tmp_ / "firewall_embedded");
  fs::create_symlink(root_ / "outside" / "victim", tmp_ / "brenlo-update.sh");

  ASSERT_TRUE(Prepare().ok());
  ExpectPrivateFolder(tmp_ / "firewall_embedded");
  EXPECT_EQ(Read(tmp_ / "brenlo-update.sh"), "#!/bin/bash\necho update\n");
  EXPECT_FALSE(fs::is_symlink(tmp_ / "brenlo-update.sh"));
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST_F(PayloadsTest, StopsWhenAFolderCannotBeMadeSafely) {
  // The payload root lies below a link: nothing is written anywhere.
  fs::create_directory_symlink(root_ / "outside", root_ / "linked");
  const auto status =
      PrepareEmbeddedSources(config_, {(root_ / "linked" / "tmp").string()}, [](std::string_view) {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("extracting wg-admin source: ", 0), 0u) << status.error();
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));

  // A damaged archive stops the unpacking too, instead of a warning.
  config_.wg_admin_source = "not an archive";
  const auto damaged = Prepare();
  ASSERT_FALSE(damaged.ok());
  EXPECT_EQ(damaged.error(), "extracting wg-admin source: gzip reader: gzip: invalid header");
}

}  // namespace
}  // namespace brenlo::install
