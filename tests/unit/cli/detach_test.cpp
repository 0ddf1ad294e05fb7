// The detach operations against stand-in systemd-run and systemctl programs on a
// temporary PATH: no real unit is ever started.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/detach.h"

namespace brenlo::cli {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a private root whose bin folder is put first on PATH, so scripts written by Stub
// take the place of systemd-run and systemctl; the systemd and handover folders live under the
// same root.
class DetachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent test processes apart, and removing the root first clears
    // leftovers from an earlier run.
    root_ = fs::path(::testing::TempDir()) / ("detach-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "systemd");
    saved_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    settings_.systemd_dir = (root_ / "systemd").string();
    // Not created here: Detach makes it, even when systemd-run fails, as
    // FailureReportsOutputAndLeavesNoHandoverBehind needs it to exist.
    settings_.handover_dir = (root_ / "run" ).string();
    settings_.self_exe = "/usr/local/bin/brenlo-installer";
  }
  // Restores PATH and HOME and clears the repository variables, so later tests see the original
  // environment.
  void TearDown() override {
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* v : {"REPO_USER", "REPO_PASS", "HOME"}) ::unsetenv(v);
    if (!saved_home_.empty()) ::setenv("HOME", saved_home_.c_str(), 1);
    fs::remove_all(root_);
  }

  // owner_all makes the script executable by its owner alone, replacing any other mode bits.
  void Stub(const std::string& name, const std::string& body) {
    const fs::path path = root_ / "bin" / name;
    std::ofstream(path) << "#!/bin/bash\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // A systemd-run that records each argument on a line and copies the handover file.
  void RecordingSystemdRun(int status, const std::string& message = "") {
    // The script writes one argument per line to "args"; for the argument naming the handover file
    // it copies that file and records its octal mode, then prints the message to stderr and exits
    // with the given status.
    Stub("systemd-run",
         "printf '%s\\n' \"$@\" > '" + (root_ / "args").string() + "'\n"
         "for a in \"$@\"; do case $a in --setenv=BRENLO_INSTALLER_HANDOVER=*) f=${a#--setenv=BRENLO_INSTALLER_HANDOVER=};"
         " cp \"$f\" '" + (root_ / "handover-copy").string() + "';"
         " stat -c %a \"$f\" > '" + (root_ / "mode").string() + "';; esac; done\n"
         "echo '" + message + "' >&2\nexit " + std::to_string(status));
  }

  std::vector<std::string> RecordedArgs() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(root_ / "args"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path root_;
  std::string saved_path_;
  // Captured at construction, before any test changes HOME, so TearDown can restore it.
  std::string saved_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
  DetachSettings settings_;
};

// With PATH holding only the private bin folder, CanDetach needs both a systemd-run there and an
// existing systemd folder.
TEST_F(DetachTest, CanDetachNeedsSystemdRunAndTheSystemdFolder) {
  ::setenv("PATH", (root_ / "bin").string().c_str(), 1);
  EXPECT_FALSE(CanDetach(settings_));
  Stub("systemd-run", "exit 0");
  EXPECT_TRUE(CanDetach(settings_));
  settings_.systemd_dir = (root_ / "absent").string();
  EXPECT_FALSE(CanDetach(settings_));
}

// UnitActive is true only when the trimmed stdout of "systemctl is-active
// brenlo-installer.service" is exactly "active", whatever the exit status; "activating", text on
// stderr, or no systemctl at all gives false.
TEST_F(DetachTest, UnitActiveReadsTrimmedStdoutOnly) {
  struct Case {
    std::string body;
    bool want;
  };
  const std::vector<Case> cases = {
      {"[ \"$1 $2\" = 'is-active brenlo-installer.service' ] && printf '  active\\n'; exit 0", true},
      {"echo active; exit 3", true},
      {"echo inactive; exit 3", false},
      {"echo activating", false},
      {"echo active >&2; exit 0", false},
  };
  for (const auto& c : cases) {
    Stub("systemctl", c.body);
    EXPECT_EQ(UnitActive(), c.want) << c.body;
  }
  // With the script removed and PATH narrowed to the bin folder, no systemctl can be found.
  fs::remove(root_ / "bin" / "systemctl");
  ::setenv("PATH", (root_ / "bin").string().c_str(), 1);
  EXPECT_FALSE(UnitActive());
}

// The command line carries fixed options, HOME (which defaults to /root when unset), each plain
// variable as --setenv, the handover path, then the executable and its arguments; secrets appear
// only in the handover file.
TEST_F(DetachTest, StartsTheCopyWithItsEnvironmentAndNoSecretsOnTheCommandLine) {
  RecordingSystemdRun(0);
  ::setenv("REPO_USER", "deploy", 1);
  ::setenv("REPO_PASS", "repo-secret", 1);
  ::unsetenv("HOME");
  // As the checks show: the copy's arguments, the plain variables, the secret variables, then the
  // web password.
  const DetachRequest request{{"--port", "9443", "--no-tls"}, {"REPO_USER"}, {"REPO_PASS"}, "web-secret"};
  const Status status = Detach(request, settings_);
  ASSERT_TRUE(status.ok()) << status.error();

  const auto args = RecordedArgs();
  ASSERT_GE(args.size(), 10u);
  const std::vector<std::string> head(args.begin(), args.begin() + 6);
  EXPECT_EQ(head, (std::vector<std::string>{"--unit=brenlo-installer", "--collect", "--quiet",
                                            "--setenv=BRENLO_INSTALLER_DETACHED=1", "--setenv=HOME=/root",
                                            "--setenv=REPO_USER=deploy"}));
  // Only the handover path's prefix is fixed, so rfind at position 0 checks that it starts there.
  EXPECT_EQ(args[6].rfind("--setenv=BRENLO_INSTALLER_HANDOVER=" + settings_.handover_dir + "/handover-", 0), 0u);
  EXPECT_EQ(std::vector<std::string>(args.begin() + 7, args.end()),
            (std::vector<std::string>{"/usr/local/bin/brenlo-installer", "--port", "9443", "--no-tls"}));
  const std::string all = ReadFile(root_ / "args");
  EXPECT_EQ(all.find("web-secret"), std::string::npos);
  EXPECT_EQ(all.find("repo-secret"), std::string::npos);

  // The handover is private to root and carries both secrets.
  EXPECT_EQ(ReadFile(root_ / "mode"), "600\n");
  struct stat st {};
  ASSERT_EQ(::stat(settings_.handover_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const fs::path copy = root_ / "handover-copy";
  Result<Handover> handover = TakeHandover(copy.string());
  ASSERT_TRUE(handover.ok()) << handover.error();
  EXPECT_EQ(handover->password, "web-secret");
  EXPECT_EQ(handover->secrets.at("REPO_PASS"), "repo-secret");
  // TakeHandover deletes the file once read, so the secrets do not stay on disk.
  EXPECT_FALSE(fs::exists(copy));
}

// Variables set to an empty string are left out of both the command line and the handover, and an
// existing HOME passes through unchanged.
TEST_F(DetachTest, EmptyVariablesAreNotPassedAndHomeIsKept) {
  RecordingSystemdRun(0);
  ::setenv("REPO_USER", "", 1);
  ::setenv("REPO_PASS", "", 1);
  ::setenv("HOME", "/home/op", 1);
  ASSERT_TRUE(Detach({{}, {"REPO_USER"}, {"REPO_PASS"}, "pw"}, settings_).ok());
  const std::string all = ReadFile(root_ / "args");
  EXPECT_EQ(all.find("REPO_USER"), std::string::npos);
  EXPECT_NE(all.find("--setenv=HOME=/home/op\n"), std::string::npos);
  Result<Handover> handover = TakeHandover((root_ / "handover-copy").string());
  ASSERT_TRUE(handover.ok());
  EXPECT_TRUE(handover->secrets.empty());
}

// A non-zero exit becomes an error with the program name, exit status and trimmed stderr, and the
// handover already written is removed.
TEST_F(DetachTest, FailureReportsOutputAndLeavesNoHandoverBehind) {
  RecordingSystemdRun(1, "  Unit brenlo-installer.service already exists.  ");
  const Status status = Detach({{}, {}, {}, "pw"}, settings_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "systemd-run: exit status 1: Unit brenlo-installer.service already exists.");
  EXPECT_TRUE(fs::is_empty(settings_.handover_dir));
}

// A handover that is not valid JSON is reported as damaged rather than parsed.
TEST_F(DetachTest, DamagedHandoverIsAnError) {
  const fs::path path = root_ / "bad";
  std::ofstream(path) << "{not json";
  Result<Handover> handover = TakeHandover(path.string());
  ASSERT_FALSE(handover.ok());
  EXPECT_NE(handover.error().find("is damaged"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::cli
