// The build's packing of a module folder: reproducible bytes, the right entries, and
// nothing at all for a folder without sources.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "unit/payloads/payload_helpers.h"

namespace brenlo::payloads::testing {
namespace {

using install::testing::FileMode;
using install::testing::ReadFile;
using install::testing::WriteFile;

// Runs the packing script as the build does; the error carries the script's output.
Status Pack(const std::string& folder, const std::string& output) {
  SpawnOptions options;
  options.err = Stream::kToStdoutPipe;
  Result<Child> child = Spawn({BRENLO_CMAKE_COMMAND, "-DMODULE_DIR=" + folder, "-DMODULE_OUTPUT=" + output, "-P",
                               BRENLO_MODULE_ARCHIVE_SCRIPT},
                              options);
  if (!child) return child.AsError();
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(child->out_fd(), buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  if (Status s = child->Wait(); !s) return Error{s.error() + ": " + text};
  return Status::Ok();
}

void SetMtime(const std::string& path, time_t seconds) {
  const struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

// A module tree with nested folders, markers to leave out and unusual modes and names.
const Files kSources = {
    {"go.mod", "module example.org/brenlo/demo\n"},
    {"cmd/demo/main.go", "package main\n\nfunc main() {}\n"},
    {"internal/store/a b.sql", "CREATE TABLE t (x int);\n"},
    {"-leading-dash.txt", "a name that looks like an option\n"},
    {"secret.key", std::string("\x00\x01\xff binary", 10)},
    {"scripts/run.sh", "#!/bin/sh\necho run\n"},
};

class ModuleArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, content] : kSources) WriteFile(module_ + "/" + path, content);
    ::chmod((module_ + "/secret.key").c_str(), 0600);
    ::chmod((module_ + "/scripts/run.sh").c_str(), 0755);
    WriteFile(module_ + "/.gitkeep", "");
    WriteFile(module_ + "/internal/PLACEHOLDER", "left out\n");
    WriteFile(module_ + "/cmd/.gitkeep", "");
  }

  TempDir dir_;
  const std::string module_ = dir_ / "module";
};

TEST_F(ModuleArchiveTest, SameTreeGivesSameBytes) {
  ASSERT_TRUE(Pack(module_, dir_ / "first.tar.gz").ok());
  // What differs between checkouts and must not show: file times and the umask.
  for (const auto& [path, content] : kSources) SetMtime(module_ + "/" + path, 1000000000);
  ::chmod((module_ + "/go.mod").c_str(), 0664);
  ::chmod((module_ + "/scripts/run.sh").c_str(), 0775);
  ASSERT_TRUE(Pack(module_, dir_ / "second.tar.gz").ok());

  const std::string first = ReadFile(dir_ / "first.tar.gz");
  ASSERT_GT(first.size(), 18u);
  EXPECT_EQ(first, ReadFile(dir_ / "second.tar.gz"));
  // gzip header: no file name flag, no time stamp.
  EXPECT_EQ(first.substr(0, 2), "\x1f\x8b");
  EXPECT_EQ(first[3] & 0x08, 0);
  EXPECT_EQ(first.substr(4, 4), std::string(4, '\0'));
}

TEST_F(ModuleArchiveTest, EntriesAreSortedAndNormalised) {
  ASSERT_TRUE(Pack(module_, dir_ / "module.tar.gz").ok());
  Result<std::vector<TarEntry>> entries = ListEntries(ReadFile(dir_ / "module.tar.gz"));
  ASSERT_TRUE(entries.ok()) << entries.error();

  std::vector<std::string> names;
  for (const TarEntry& e : *entries) {
    names.push_back(e.name);
    EXPECT_EQ(e.mtime, 0) << e.name;
    EXPECT_EQ(e.uid, 0) << e.name;
    EXPECT_EQ(e.gid, 0) << e.name;
    EXPECT_EQ(e.uname, "") << e.name;
    EXPECT_EQ(e.gname, "") << e.name;
    EXPECT_EQ(e.mode, e.name == "scripts/run.sh" ? 0755u : 0644u) << e.name;
  }
  // Byte order, files only, markers left out.
  EXPECT_EQ(names, (std::vector<std::string>{"-leading-dash.txt", "cmd/demo/main.go", "go.mod",
                                             "internal/store/a b.sql", "scripts/run.sh", "secret.key"}));
}

TEST_F(ModuleArchiveTest, UnpacksToExactlyTheSources) {
  ASSERT_TRUE(Pack(module_, dir_ / "module.tar.gz").ok());
  TempDir target;
  ASSERT_TRUE(install::ExtractTarGz(ReadFile(dir_ / "module.tar.gz"), target / "out").ok());
  EXPECT_EQ(FolderFiles(target / "out"), kSources);
  EXPECT_EQ(FileMode(target / "out/secret.key"), 0644u);
  EXPECT_EQ(FileMode(target / "out/scripts/run.sh"), 0755u);
}

TEST(ModuleArchive, FolderWithoutSourcesGivesEmptyPayload) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {".gitkeep"},
      {".gitkeep", "sub/PLACEHOLDER", "sub/deeper/.gitkeep"},
  };
  for (const auto& markers : cases) {
    TempDir dir;
    std::filesystem::create_directories(dir / "module");
    for (const std::string& marker : markers) WriteFile(dir / ("module/" + marker), "");
    // A stale archive from an earlier build must not survive.
    WriteFile(dir / "module.tar.gz", "stale");
    ASSERT_TRUE(Pack(dir / "module", dir / "module.tar.gz").ok());
    EXPECT_TRUE(std::filesystem::exists(dir / "module.tar.gz"));
    EXPECT_EQ(ReadFile(dir / "module.tar.gz"), "") << markers.size() << " markers";
  }
}

TEST(ModuleArchive, MissingFolderFailsTheBuildStep) {
  TempDir dir;
  Status packed = Pack(dir / "absent", dir / "module.tar.gz");
  ASSERT_FALSE(packed.ok());
  EXPECT_NE(packed.error().find("module archive: no folder"), std::string::npos) << packed.error();
  EXPECT_FALSE(std::filesystem::exists(dir / "module.tar.gz"));
}

}  // namespace
}  // namespace brenlo::payloads::testing
