// Unpacking hostile archives: nothing may land outside the target folder.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "archive_fixtures.h"
#include "install/private_folder.h"
#include "install/tar_extract.h"

namespace brenlo::install {
namespace {

namespace fs = std::filesystem;
using testing_fixtures::Entry;
using testing_fixtures::MakeTarGz;
using testing_fixtures::Mode;
using testing_fixtures::Read;

// Each test gets a fresh pid-named root. It holds outside, a folder that must stay empty, and
// box/target, which is not created beforehand so the extraction has to make it.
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
      // Allowed paths are the target and everything below it, plus box and outside themselves.
      // Anything else under root_ counts as escaped.
      if (p.rfind(target_.string(), 0) != 0 && p != (root_ / "box").string() && p != (root_ / "outside").string())
        found.push_back(p);
    }
    return found;
  }

  fs::path root_, target_;
};

TEST_F(ExtractTest, ExtractsFilesAndFoldersAndSkipsWhatItMust) {
  // Members that must be normalised or skipped. "./a//b/./c.txt" lands at a/b/c.txt. Modes come
  // out as 0644 or 0755 here: 0600 and 01600 give 0644, 06755 gives 0755, and created folders get
  // 0755. "/abs/file" lands under the target. PLACEHOLDER, keep/.gitkeep, the symlink and the
  // hardlink are not created, and the ".." members must not appear anywhere outside the target.
  const std::string archive = MakeTarGz({
      {"x/y", AE_IFREG, 0644, "xy"},
      {"./a//b/./c.txt", AE_IFREG, 0600, "private"},
      {"bin/run.sh", AE_IFREG, 0755, "#!/bin/sh\n"},
      {"bin/setuid", AE_IFREG, 06755, "#!/bin/sh\n"},
      {"sticky", AE_IFREG, 01600, "x"},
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
  EXPECT_EQ(Mode(target_ / "bin" / "setuid"), 0755u) << "setuid and setgid bits are dropped";
  EXPECT_EQ(Mode(target_ / "sticky"), 0644u);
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

// A second extraction into the same target replaces a and leaves b, so the target is not emptied
// first.
TEST_F(ExtractTest, OverwritesFilesAndKeepsOthers) {
  ASSERT_TRUE(ExtractTarGz(MakeTarGz({{"a", AE_IFREG, 0644, "one"}, {"b", AE_IFREG, 0644, "b"}}), target_.string()).ok());
  ASSERT_TRUE(ExtractTarGz(MakeTarGz({{"a", AE_IFREG, 0644, "2"}}), target_.string()).ok());
  EXPECT_EQ(Read(target_ / "a"), "2");
  EXPECT_EQ(Read(target_ / "b"), "b");
}

// Links already in the target make the extraction fail instead of being followed. This holds both
// for a folder link on the way and for a link at the file's own name.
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

// A target that is itself a link fails at the mkdir stage, and the error names the target path.
TEST_F(ExtractTest, RefusesATargetThatIsALink) {
  fs::create_directories(target_.parent_path());
  fs::create_directory_symlink(root_ / "outside", target_);
  const Status status = ExtractTarGz(MakeTarGz({{"f", AE_IFREG, 0644, "x"}}), target_.string());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("mkdir " + target_.string() + ": ", 0), 0u) << status.error();
  EXPECT_TRUE(fs::is_empty(root_ / "outside"));
}

TEST_F(ExtractTest, DamagedArchives) {
  // Input without a gzip header fails at once with the reader's message.
  const Status not_gzip = ExtractTarGz("plain text", target_.string());
  ASSERT_FALSE(not_gzip.ok());
  EXPECT_EQ(not_gzip.error(), "gzip reader: gzip: invalid header");

  // Fills 100000 bytes from a fixed seed, so the content is the same on every run.
  std::string noise(100000, '\0');
  unsigned seed = 12345;
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  std::string archive = MakeTarGz({{"big", AE_IFREG, 0644, noise}});
  // Halving the compressed archive cuts it off mid-stream, and the extraction must report failure.
  archive.resize(archive.size() / 2);
  EXPECT_FALSE(ExtractTarGz(archive, target_.string()).ok());
}

// CleanPath works on the text alone. Empty gives ".", repeated slashes and "." elements drop, and
// ".." removes the element before it. Leading ".." elements stay on relative paths, and ".." right
// after the root of an absolute path is dropped, so "/../a" becomes "/a".
TEST(CleanPath, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "."},         {"a/b", "a/b"},   {"./a//b/", "a/b"}, {"a/../b", "b"},     {"../a", "../a"},
      {"a/../../b", "../b"}, {"/../a", "/a"}, {"/a/./b/..", "/a"}, {"..", ".."},   {"a/..", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

}  // namespace
}  // namespace brenlo::install
