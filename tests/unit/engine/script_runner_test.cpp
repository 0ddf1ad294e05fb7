#include "install/script_runner.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "log_capture.h"

namespace brenlo::install {
namespace {

using testing::ReadFile;

// Runs harmless scripts of the tests' own in a temporary folder and collects what
// every destination received.
struct Harness : testing::LogCapture {
  std::map<std::string, std::string> rendered;

  ScriptRunOptions Options() {
    ScriptRunOptions options;
    options.targets = {&broadcaster, &state, &journal};
    options.temp_dir = dir.path();
    options.render_only = false;
    options.rendered_scripts = &rendered;
    return options;
  }
  Status Run(const std::string& script) { return RunRenderedScript(Options(), "test_step", script); }

  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& m : Viewed()) {
      EXPECT_EQ(m.level, "info");
      EXPECT_EQ(m.step, "test_step");
      texts.push_back(m.text);
    }
    return texts;
  }
  std::string Joined() {
    std::string all;
    for (const auto& t : Texts()) all += (all.empty() ? "" : "\n") + t;
    return all;
  }
};

TEST(RunScript, ExitStatusAndSignalBecomeErrors) {
  struct Case {
    std::string script, want;
  } cases[] = {
      {"echo fine\n", ""},
      {"exit 3\n", "exit status 3"},
      {"set -e\nfalse\necho unreachable\n", "exit status 1"},
      {"kill -9 $$\n", "signal: killed"},
      {"kill -TERM $$\n", "signal: terminated"},
  };
  for (const auto& c : cases) {
    Harness h;
    Status status = h.Run(c.script);
    EXPECT_EQ(status ? "" : status.error(), c.want) << c.script;
    EXPECT_EQ(h.Joined().find("unreachable"), std::string::npos);
  }
}

TEST(RunScript, OutputBeforeFailureIsLogged) {
  Harness h;
  Status status = h.Run("echo before\nexit 7\n");
  EXPECT_EQ(status.error(), "exit status 7");
  EXPECT_EQ(h.Joined(), "before");
  EXPECT_NE(ReadFile(h.dir / "j.log").find("[test_step ] before"), std::string::npos);
}

TEST(RunScript, StdoutAndStderrShareOnePipeInOrder) {
  Harness h;
  ASSERT_TRUE(h.Run("echo out1\necho err1 >&2\necho out2\nprintf 'a\\nb\\n'\n"));
  EXPECT_EQ(h.Joined(), "out1\nerr1\nout2\na\nb");
}

TEST(RunScript, LongOutputArrivesInChunksOfAtMost32KiB) {
  Harness h;
  // 200 KiB without a line end, then a short line.
  ASSERT_TRUE(h.Run("head -c 204800 /dev/zero | tr '\\0' 'a'\nprintf 'tail\\n'\n"));
  const std::vector<std::string> texts = h.Texts();
  ASSERT_GE(texts.size(), 7u);
  std::string all;
  for (const auto& t : texts) {
    EXPECT_LE(t.size(), kScriptChunkSize);
    all += t;
  }
  EXPECT_EQ(all.find_first_not_of('a'), 204800u);
  EXPECT_EQ(all.substr(204800), "tail");
  EXPECT_EQ(h.state.Snapshot().log_buf.size(), texts.size());
}

// A process that the script leaves running with its output still on the pipe must not
// keep the step waiting; without the cut-off this test would hang for ten minutes.
TEST(RunScript, LeftoverBackgroundProcessDoesNotHoldTheStep) {
  Harness h;
  ASSERT_TRUE(h.Run("sleep 600 &\necho \"pid=$!\"\necho done\n"));
  const std::string out = h.Joined();
  const auto at = out.find("pid=");
  ASSERT_NE(at, std::string::npos);
  const pid_t leftover = std::stoi(out.substr(at + 4));
  EXPECT_NE(out.find("done"), std::string::npos);
  ASSERT_GT(leftover, 1);
  ::kill(leftover, SIGKILL);
}

TEST(RunScript, TempFileIsPrivateExecutableAndRemoved) {
  Harness h;
  ASSERT_TRUE(h.Run("stat -c %a \"$0\"\necho \"$0\"\nread -r line || echo stdin-empty\n"));
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> out;
    std::istringstream in(h.Joined());
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "700");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(h.dir.path() + "/brenlo-install-[^/]+\\.sh"))) << lines[1];
  EXPECT_FALSE(std::filesystem::exists(lines[1]));
  EXPECT_EQ(lines[2], "stdin-empty");
}

TEST(RunScript, FailedScriptFileIsRemovedToo) {
  Harness h;
  ASSERT_FALSE(h.Run("echo \"$0\"\nexit 1\n"));
  EXPECT_FALSE(std::filesystem::exists(h.Joined()));
}

TEST(RunScript, MissingTempFolderIsAnError) {
  Harness h;
  ScriptRunOptions options = h.Options();
  options.temp_dir = h.dir / "missing";
  Status status = RunRenderedScript(options, "x", "echo hi\n");
  ASSERT_FALSE(status);
  EXPECT_NE(status.error().find("create script file"), std::string::npos);
}

TEST(RunScript, RenderOnlyStoresTheFinalTextAndRunsNothing) {
  Harness h;
  const std::string marker = h.dir / "marker";
  ScriptRunOptions options = h.Options();
  options.render_only = true;
  ASSERT_TRUE(RunRenderedScript(options, "plain", "touch " + marker + "\n"));
  ASSERT_TRUE(RunRenderedScript(options, "apt", "#!/bin/bash\napt-get install -y x\n"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(h.rendered.at("plain"), "touch " + marker + "\n");
  EXPECT_EQ(h.rendered.at("apt"), "#!/bin/bash\n" + ShellLibrary() + "apt-get install -y x\n");
  EXPECT_TRUE(h.Texts().empty());
  options.rendered_scripts = nullptr;  // without a map it still succeeds
  EXPECT_TRUE(RunRenderedScript(options, "plain", "touch " + marker + "\n"));
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(RunScript, RenderOnlyEnvironmentMustBeExactlyOne) {
  struct Case {
    const char* value;
    bool want;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"", false}};
  const char* saved = std::getenv("BRENLO_INSTALL_RENDER_ONLY");
  const std::string saved_value = saved ? saved : "";
  for (const auto& c : cases) {
    if (c.value) ::setenv("BRENLO_INSTALL_RENDER_ONLY", c.value, 1);
    else ::unsetenv("BRENLO_INSTALL_RENDER_ONLY");
    EXPECT_EQ(RenderOnlyFromEnvironment(), c.want) << (c.value ? c.value : "(unset)");
  }
  if (saved) ::setenv("BRENLO_INSTALL_RENDER_ONLY", saved_value.c_str(), 1);
  else ::unsetenv("BRENLO_INSTALL_RENDER_ONLY");
}

TEST(RunScript, ScriptsThatNeedTheLibraryCanCallIt) {
  Harness h;
  // brenlo_arch is a library function: the library is put in front and runs.
  ASSERT_TRUE(h.Run("a=$(brenlo_arch)\ncase $a in amd64|arm64) echo arch-ok;; esac\n"));
  EXPECT_EQ(h.Joined(), "arch-ok");
}

TEST(RunScript, ScriptsRunInOurEnvironment) {
  Harness h;
  ::setenv("BRENLO_TEST_SCRIPT_VALUE", "from-installer", 1);
  ASSERT_TRUE(h.Run("echo \"$BRENLO_TEST_SCRIPT_VALUE\"\n"));
  ::unsetenv("BRENLO_TEST_SCRIPT_VALUE");
  EXPECT_EQ(h.Joined(), "from-installer");
}

}  // namespace
}  // namespace brenlo::install
