#include "install/progress.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

namespace brenlo::install {
namespace {

using testing::FileMode;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A clock that moves on by 100 seconds at every reading.
UnixClock StepClock() {
  auto now = std::make_shared<std::int64_t>(1000);
  return [now] { return *now += 100; };
}

wizard::StepOutcome Failure(std::string id, std::string error) {
  return {id, "Label " + id, false, std::move(error), "brenlo-installer component install " + id, 0};
}

TEST(ConfigHash, SortedIdsJoinedByNulHashedWithSha256) {
  struct Case {
    std::vector<std::string> ids;
    std::string want;
  } cases[] = {
      {{"a", "b"}, "59b271ae1bbcb1d3"},
      {{"b", "a"}, "59b271ae1bbcb1d3"},
      {{"ab"}, "fb8e20fc2e4c3f24"},
      {{}, "e3b0c44298fc1c14"},
      {{"users", "harden", "firewall", "auth"}, "0d211acd2e3a2798"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigHash(c.ids), c.want);
}

TEST(Progress, SavesIndentedJsonAtomicallyWithPrivateMode) {
  TempDir dir;
  const std::string path = dir / "var/lib/progress.json";
  Progress progress = LoadProgress(path, "h1", StepClock());
  EXPECT_FALSE(std::filesystem::exists(path));  // nothing written before the first outcome
  progress.MarkDone("users");
  progress.MarkFailed(Failure("dns", "exit status 1"));
  const std::string want =
      "{\n"
      "  \"config_hash\": \"h1\",\n"
      "  \"completed\": [\n    \"users\"\n  ],\n"
      "  \"failed\": [\n    {\n"
      "      \"id\": \"dns\",\n      \"label\": \"Label dns\",\n      \"critical\": false,\n"
      "      \"error\": \"exit status 1\",\n"
      "      \"repair\": \"brenlo-installer component install dns\",\n"
      "      \"at\": 1200\n    }\n  ],\n"
      "  \"updated_at\": 1300\n"
      "}";
  EXPECT_EQ(ReadFile(path), want);
  EXPECT_EQ(FileMode(path), 0600u);
  EXPECT_EQ(FileMode(dir / "var/lib"), 0755u);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
}

TEST(Progress, ResumesTheSamePlanOnly) {
  TempDir dir;
  const std::string path = dir / "progress.json";
  {
    Progress first = LoadProgress(path, "plan-a");
    first.MarkDone("users");
    first.MarkDone("harden");
    first.MarkDone("users");
  }
  Progress again = LoadProgress(path, "plan-a");
  EXPECT_TRUE(again.IsDone("users"));
  EXPECT_TRUE(again.IsDone("harden"));
  EXPECT_FALSE(again.IsDone("system"));
  EXPECT_EQ(again.data().completed, (std::vector<std::string>{"users", "harden"}));

  Progress other = LoadProgress(path, "plan-b");
  EXPECT_FALSE(other.IsDone("users"));
  EXPECT_NE(ReadFile(path).find("plan-a"), std::string::npos);  // untouched until a save
  other.MarkDone("system");
  Progress reloaded = LoadProgress(path, "plan-b");
  EXPECT_EQ(reloaded.data().completed, std::vector<std::string>{"system"});
}

TEST(Progress, UnusableFilesCountAsNoProgress) {
  const std::string cases[] = {
      "not json",
      "[1,2]",
      "{\"config_hash\": \"h\", \"completed\": \"users\"}",
      "{\"config_hash\": 5}",
      "",
  };
  for (const auto& content : cases) {
    TempDir dir;
    WriteFile(dir / "p.json", content);
    Progress progress = LoadProgress(dir / "p.json", "h");
    EXPECT_TRUE(progress.data().completed.empty()) << content;
    EXPECT_EQ(progress.data().config_hash, "h");
  }
  Progress missing = LoadProgress("/nonexistent-dir-for-test/p.json", "h");
  EXPECT_TRUE(missing.data().completed.empty());
}

TEST(Progress, NullListsReadAsEmpty) {
  TempDir dir;
  WriteFile(dir / "p.json", R"({"config_hash":"h","completed":null,"failed":null,"updated_at":5})");
  Progress progress = LoadProgress(dir / "p.json", "h");
  EXPECT_TRUE(progress.data().completed.empty());
  EXPECT_TRUE(progress.data().failed.empty());
  EXPECT_EQ(progress.data().updated_at, 5);
}

TEST(Progress, FailureIsReplacedAndClearedBySuccess) {
  TempDir dir;
  const std::string path = dir / "p.json";
  Progress progress = LoadProgress(path, "h", StepClock());
  progress.MarkFailed(Failure("dns", "first"));
  progress.MarkFailed(Failure("mtproxy", "other"));
  progress.MarkFailed(Failure("dns", "second"));
  Progress loaded = LoadProgress(path, "h");
  ASSERT_EQ(loaded.data().failed.size(), 2u);
  EXPECT_EQ(loaded.data().failed[0].id, "dns");
  EXPECT_EQ(loaded.data().failed[0].error, "second");
  EXPECT_EQ(loaded.data().failed[0].at, 1500);  // stamped by the third failure
  EXPECT_EQ(loaded.data().failed[1].id, "mtproxy");
  EXPECT_TRUE(loaded.data().completed.empty());

  progress.MarkDone("dns");
  Progress after = LoadProgress(path, "h");
  ASSERT_EQ(after.data().failed.size(), 1u);
  EXPECT_EQ(after.data().failed[0].id, "mtproxy");
  EXPECT_EQ(after.data().completed, std::vector<std::string>{"dns"});
}

TEST(Progress, ResetEmptiesBothLists) {
  TempDir dir;
  Progress progress = LoadProgress(dir / "p.json", "h");
  progress.MarkDone("users");
  progress.MarkFailed(Failure("dns", "x"));
  progress.Reset();
  Progress loaded = LoadProgress(dir / "p.json", "h");
  EXPECT_TRUE(loaded.data().completed.empty());
  EXPECT_TRUE(loaded.data().failed.empty());
}

TEST(Progress, UnwritablePathIsIgnored) {
  TempDir dir;
  WriteFile(dir / "file", "");
  Progress progress = LoadProgress(dir / "file/sub/p.json", "h");
  progress.MarkDone("users");  // no folder can be made: nothing saved, nothing thrown
  EXPECT_TRUE(progress.IsDone("users"));
  Progress in_memory = LoadProgress("", "h");
  in_memory.MarkDone("users");
  EXPECT_TRUE(in_memory.IsDone("users"));
}

}  // namespace
}  // namespace brenlo::install
