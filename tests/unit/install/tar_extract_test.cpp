// Unpacking hostile archives: nothing may land outside the target folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "install/payloads.h"
#include "install/tar_extract.h"

namespace brenlo::install {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  unsigned perm = 0644;
  std::string content;
  std::string link;  // symlink target or hardlink source
};

std::string MakeTarGz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.type == AE_IFREG && e.link.empty() ? e.content.size() : 0));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string Read(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned Mode(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("extract-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "outside");
    target_ = root_ / "box" / "target";
    ::umask(022);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Everything below root_ that is not below the target folder.
  std::vector<std::string> Escaped() {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      const std::string p = e.path().string();
      if (p.rfind(target_.string(), 0) != 0 && p != (root_ / "box").string() && p != (root_ / "outside").string())
        found.push_back(p);
    }
    return found;
  }

  fs::path root_, target_;
};

TEST_F(ExtractTest, ExtractsFilesAndFoldersAndSkipsWhatItMust) {
  const std::string archive = MakeTarGz({
      {"x/y", AE_IFREG, 0644, "xy"},
      {"./a//b/./c.txt", AE_IFREG, 0600, "private"},
      {"bin/run.sh", AE_IFREG, 0755, "#!/bin/sh\n"},
      {"/abs/file", AE_IFREG, 0644, "abs"},
      {"emptydir", AE_IFDIR, 0700},
      {"../evil", AE_IFREG, 0644, "evil"},
      {"a/../../evil2", AE_IFREG, 0644, "evil"},
      {"deep/../../../outside/evil3", AE_IFREG, 0644, "evil"},
      {"PLACEHOLDER", AE_IFREG, 0644, ""},
      {"keep/.gitkeep", AE_IFREG, 0644, ""},
      {"link", AE_IFLNK, 0777, "", "/etc/passwd"},
      {"hard", AE_IFREG, 0644, "", "x/y"},
  });
  const Status status = ExtractTarGz(archive, target_.string());
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(Read(target_ / "x" / "y"), "xy");
  EXPECT_EQ(Read(target_ / "a" / "b" / "c.txt"), "private");
  EXPECT_EQ(Mode(target_ / "a" / "b" / "c.txt"), 0644u);
  EXPECT_EQ(Mode(target_ / "bin" / "run.sh"), 0755u);
  EXPECT_EQ(Mode(target_ / "a"), 0755u);
  EXPECT_EQ(Read(target_ / "abs" / "file"), "abs");
  EXPECT_TRUE(fs::is_directory(target_ / "emptydir"));
  EXPECT_EQ(Mode(target_ / "emptydir"), 0755u);
  EXPECT_FALSE(fs::exists(target_ / "PLACEHOLDER"));
  EXPECT_FALSE(fs::exists(target_ / "keep" / ".gitkeep"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(target_ / "link")));
  EXPECT_FALSE(fs::exists(target_ / "hard"));
  EXPECT_TRUE(Escaped().empty()) << testing::PrintToString(Escaped());
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST_F(ExtractTest, OverwritesFilesAndKeepsOthers) {
  ASSERT_TRUE(ExtractTarGz(MakeTarGz({{"a", AE_IFREG, 0644, "one"}, {"b", AE_IFREG, 0644, "b"}}), target_.string()).ok());
  ASSERT_TRUE(ExtractTarGz(MakeTarGz({{"a", AE_IFREG, 0644, "2"}}), target_.string()).ok());
  EXPECT_EQ(Read(target_ / "a"), "2");
  EXPECT_EQ(Read(target_ / "b"), "b");
}

TEST_F(ExtractTest, NeverFollowsLinksPlantedInTheTarget) {
  fs::create_directories(target_);
  fs::create_directory_symlink(root_ / "outside", target_ / "sub");
  fs::create_symlink(root_ / "outside" / "victim", target_ / "file");
  const Status sub = ExtractTarGz(MakeTarGz({{"sub/evil", AE_IFREG, 0644, "x"}}), target_.string());
  EXPECT_FALSE(sub.ok());
  const Status file = ExtractTarGz(MakeTarGz({{"file", AE_IFREG, 0644, "x"}}), target_.string());
  EXPECT_FALSE(file.ok());
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST_F(ExtractTest, RefusesATargetThatIsALink) {
  fs::create_directories(target_.parent_path());
  fs::create_directory_symlink(root_ / "outside", target_);
  const Status status = ExtractTarGz(MakeTarGz({{"f", AE_IFREG, 0644, "x"}}), target_.string());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("mkdir " + target_.string() + ": ", 0), 0u) << status.error();
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST_F(ExtractTest, DamagedArchives) {
  const Status not_gzip = ExtractTarGz("plain text", target_.string());
  ASSERT_FALSE(not_gzip.ok());
  EXPECT_EQ(not_gzip.error(), "gzip reader: gzip: invalid header");

  std::string noise(100000, '\0');
  unsigned seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  std::string archive = MakeTarGz({{"big", AE_IFREG, 0644, noise}});
  archive.resize(archive.size() / 2);
  EXPECT_FALSE(ExtractTarGz(archive, target_.string()).ok());
}

TEST(CleanPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},         {"a/b", "a/b"},   {"./a//b/", "a/b"}, {"a/../b", "b"},     {"../a", "../a"},
      {"a/../../b", "../b"}, {"/../a", "/a"}, {"/a/./b/..", "/a"}, {"..", ".."},   {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(PrepareEmbeddedSources, UnpacksWhatIsPresentAndWarnsAboutTheRest) {
  const fs::path root = fs::path(::testing::TempDir()) / ("payloads-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const std::string good = MakeTarGz({{"go.mod", AE_IFREG, 0644, "module wg"}});
  server::Config config;
  config.wg_admin_source = good;
  config.web_admin_source = "not an archive";
  config.updater_script = "#!/bin/bash\necho update\n";
  config.firewall_source = FileTree({{"firewall-sync.sh", "#!/bin/bash\n"}, {"systemd/fw.service", "[Unit]\n"}});
  std::vector<std::string> lines;
  PrepareEmbeddedSources(config, {root.string()}, [&](std::string_view l) { lines.emplace_back(l); });

  EXPECT_EQ(lines, (std::vector<std::string>{
                       "extracted wg-admin source to " + (root / "wgadmin_embedded").string(),
                       "warning: extracting web-admin source: gzip reader: gzip: invalid header"}));
  EXPECT_EQ(Read(root / "wgadmin_embedded" / "go.mod"), "module wg");
  EXPECT_EQ(Read(root / "brenlo-update.sh"), "#!/bin/bash\necho update\n");
  EXPECT_EQ(Mode(root / "brenlo-update.sh"), 0755u);
  EXPECT_EQ(Read(root / "firewall_embedded" / "systemd" / "fw.service"), "[Unit]\n");
  EXPECT_EQ(Mode(root / "firewall_embedded" / "firewall-sync.sh"), 0644u);
  EXPECT_FALSE(fs::exists(root / "serveradmin_embedded"));

  // A link planted where the updater goes is replaced, not followed.
  fs::remove(root / "brenlo-update.sh");
  fs::create_symlink(root / "victim", root / "brenlo-update.sh");
  lines.clear();
  PrepareEmbeddedSources(server::Config{.updater_script = "new"}, {root.string()},
                         [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(fs::exists(root / "victim"));
  EXPECT_EQ(Read(root / "brenlo-update.sh"), "new");
  fs::remove_all(root);
}

}  // namespace
}  // namespace brenlo::install
