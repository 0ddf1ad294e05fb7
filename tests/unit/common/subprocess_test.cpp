#include <gtest/gtest.h>
#include <unistd.h>

#include "common/subprocess.h"

namespace brenlo {
namespace {

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Subprocess, WaitDescribesHowTheChildEnded) {
  struct Case {
    std::string script;
    std::string want;  // "" = success
  };
  const std::vector<Case> cases = {
      {"exit 0", ""},
      {"exit 7", "exit status 7"},
      {"kill -9 $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
  };
  for (const auto& c : cases) {
    Result<Child> child = Spawn({"bash", "-c", c.script}, {.out = Stream::kNull, .err = Stream::kNull});
    ASSERT_TRUE(child.ok()) << child.error();
    const Status waited = child->Wait();
    EXPECT_EQ(waited.ok() ? "" : waited.error(), c.want) << c.script;
  }
}

TEST(Subprocess, MergedStreamsShareOnePipeAndEnvIsReplaced) {
  Result<Child> child = Spawn({"bash", "-c", "echo out; echo err >&2; echo \"[$ONLY]\""},
                              {.out = Stream::kPipe, .err = Stream::kToStdoutPipe,
                               .env = std::vector<std::string>{"ONLY=yes", "PATH=/usr/bin:/bin"}});
  ASSERT_TRUE(child.ok()) << child.error();
  EXPECT_EQ(child->err_fd(), -1);
  EXPECT_EQ(ReadAll(child->out_fd()), "out\nerr\n[yes]\n");
  EXPECT_TRUE(child->Wait().ok());
}

TEST(Subprocess, MissingProgramIsAnError) {
  Result<Child> child = Spawn({"/nonexistent/program"});
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().rfind("exec: \"/nonexistent/program\": ", 0), 0u) << child.error();
}

TEST(Subprocess, RunCollectKeepsAtMostTheLimitAndReportsHowTheProgramEnded) {
  Collected big = RunCollect({"head", "-c", "300000", "/dev/zero"}, {}, 1000);
  EXPECT_TRUE(big.status.ok()) << big.status.error();
  EXPECT_EQ(big.out, std::string(1000, '\0'));

  Collected merged = RunCollect({"sh", "-c", "echo out; echo err >&2; exit 3"}, {.err = Stream::kToStdoutPipe});
  EXPECT_EQ(merged.out, "out\nerr\n");
  EXPECT_EQ(merged.status.error(), "exit status 3");

  // Standard error asked as a pipe of its own would never be read: it is dropped.
  Collected quiet = RunCollect({"sh", "-c", "head -c 300000 /dev/zero >&2; echo done"}, {.err = Stream::kPipe});
  EXPECT_EQ(quiet.out, "done\n");

  Collected missing = RunCollect({"/nonexistent/program"});
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.status.error().starts_with("exec: \"/nonexistent/program\": ")) << missing.status.error();
}

}  // namespace
}  // namespace brenlo
