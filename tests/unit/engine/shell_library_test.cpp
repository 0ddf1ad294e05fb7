#include "install/shell_library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "stubbed_shell.h"

namespace brenlo::install {
namespace {

using testing::ReadFile;
using testing::RunShell;
using testing::ShellRun;
using testing::StubbedShell;
using testing::kLog;
using testing::TempDir;
using testing::WriteFile;
using testing::WriteStub;

TEST(ShellLibraryInsertion, FollowsTheScriptsNeeds) {
  const std::string lib = ShellLibrary();
  struct Case {
    std::string script, want;
  } cases[] = {
      {"#!/bin/bash\necho hi\n", "#!/bin/bash\necho hi\n"},
      {"echo hi", "echo hi"},
      {"#!/bin/bash\n# apt-get is only named here\necho hi\n",
       "#!/bin/bash\n" + lib + "# apt-get is only named here\necho hi\n"},
      {"#!/bin/bash\nbrenlo_install_runtime hysteria 2.6 f raw hysteria\n",
       "#!/bin/bash\n" + lib + "brenlo_install_runtime hysteria 2.6 f raw hysteria\n"},
      {"#!/bin/bash\nbrenlo_activate_runtime xray 1.8\n", "#!/bin/bash\n" + lib + "brenlo_activate_runtime xray 1.8\n"},
      {"set -e\napt-get update\n", lib + "set -e\napt-get update\n"},
      {"#!/bin/bash apt-get", lib + "#!/bin/bash apt-get"},  // no line end: in front
  };
  for (const auto& c : cases) EXPECT_EQ(InsertShellLibrary(c.script), c.want) << c.script;
}

TEST(ShellLibrary, CarriesItsSettingsAsQuotedWords) {
  ShellLibraryOptions options;
  options.repo_url = "https://repo.test/it's";
  options.update_conf = "/x/update.conf";
  const std::string lib = ShellLibrary(options);
  EXPECT_NE(lib.find("_BRENLO_REPO_DEFAULT='https://repo.test/it'\\''s'\n"), std::string::npos);
  EXPECT_NE(lib.find("_BRENLO_UPDATE_CONF='/x/update.conf'\n"), std::string::npos);
  EXPECT_EQ(ShellLibrary().find("_BRENLO_REPO_DEFAULT=" + ShellQuote(BuiltInModuleRepoURL())), lib.find("_BRENLO_REPO_DEFAULT"));
  EXPECT_FALSE(BuiltInModuleRepoURL().empty());
}

TEST(ShellLibrary, PassesBashSyntaxCheckAndShellcheck) {
  TempDir dir;
  const std::string script = "#!/usr/bin/env bash\n" + ShellLibrary() +
                             "set -euo pipefail\nexport DEBIAN_FRONTEND=noninteractive\n" + std::string(kLog) +
                             "apt-get -o DPkg::Lock::Timeout=600 install -y -qq curl\n"
                             "brenlo_install_runtime hysteria 2.6.1 'hysteria-linux-{arch}' raw hysteria\n"
                             "brenlo_activate_runtime hysteria 2.6.1\n";
  const std::string path = dir / "rendered.sh";
  WriteFile(path, script);
  const std::string env_path = "PATH=" + std::string(std::getenv("PATH"));
  ShellRun syntax = RunShell(dir.path(), "bash -n " + path + "\n", {env_path});
  EXPECT_EQ(syntax.status, "") << syntax.output;
  ShellRun lint = RunShell(dir.path(), "shellcheck -s bash " + path + "\n", {env_path});
  EXPECT_EQ(lint.status, "") << lint.output;
}

// fuser reports the locks as held for the first `held` calls.
void StubAptTools(StubbedShell& sh, int held) {
  WriteFile(sh.dir / "fuser.count", "0");
  sh.Stub("fuser", "n=$(< " + (sh.dir / "fuser.count") + ")\necho $((n + 1)) > " + (sh.dir / "fuser.count") +
                       "\n[ \"$n\" -lt " + std::to_string(held) + " ]");
  sh.Stub("sleep");
  sh.Stub("systemctl");
  sh.Stub("pkill");
  sh.Stub("apt-get", "echo \"real apt-get $*\"");
}

TEST(AptShadow, RunsAptGetAtOnceWhenFree) {
  StubbedShell sh;
  StubAptTools(sh, 0);
  ShellRun run = sh.Run("apt-get install -y 'a b'\n");
  EXPECT_EQ(run.status, "");
  EXPECT_EQ(run.output, "real apt-get install -y a b\n");
  EXPECT_EQ(sh.Calls("apt-get"), "install -y a b\n");
  EXPECT_EQ(sh.Calls("fuser"),
            "/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock\n");
  EXPECT_EQ(sh.Calls("sleep"), "");
}

TEST(AptShadow, WithoutFuserAptGetRunsDirectly) {
  StubbedShell sh;
  sh.Stub("apt-get", "echo \"real apt-get $*\"");
  ShellRun run = sh.Run("apt-get update\n");
  EXPECT_EQ(run.status, "");
  EXPECT_EQ(run.output, "real apt-get update\n");
}

TEST(AptShadow, WaitsForTheLockThenRuns) {
  StubbedShell sh;
  StubAptTools(sh, 4);
  ShellRun run = sh.Run("apt-get update\n");
  EXPECT_EQ(run.status, "");
  EXPECT_EQ(run.output, "[apt] waiting for package manager lock...\nreal apt-get update\n");
  EXPECT_EQ(sh.Calls("sleep"), "3\n3\n3\n3\n");
  EXPECT_EQ(sh.Calls("systemctl"), "");
}

TEST(AptShadow, StopsBackgroundAptOnceAfter30sAndGivesUpAt120s) {
  StubbedShell sh;
  StubAptTools(sh, 1000);
  ShellRun run = sh.Run("apt-get update\necho not reached\n");
  EXPECT_EQ(run.status, "exit status 1");
  EXPECT_EQ(run.output,
            "[apt] waiting for package manager lock...\n"
            "[apt] still waiting (30s) — stopping background apt services...\n"
            "[apt] ERROR: package manager lock was not released after 120s\n");
  std::string sleeps;
  for (int i = 1; i <= 40; ++i) sleeps += i == 10 ? "3\n5\n" : "3\n";  // 5 s pause at 30 s
  EXPECT_EQ(sh.Calls("sleep"), sleeps);
  EXPECT_EQ(sh.Calls("systemctl"), "stop unattended-upgrades apt-daily apt-daily-upgrade\n");
  EXPECT_EQ(sh.Calls("pkill"), "-TERM -f unattended-upgrade|apt.systemd.daily\n");
  EXPECT_EQ(sh.Calls("apt-get"), "");
}

TEST(RepoURL, EnvironmentBeatsFileBeatsBuiltIn) {
  struct Case {
    std::string conf;  // "" = no file
    std::string env;   // "" = unset
    std::string want;
  } cases[] = {
      {"", "", "https://default.repo.test/base"},
      // The first line counts, its value exactly as the updater reads it (one trailing
      // slash dropped).
      {"UPDATE_AUTH=none\nUPDATE_URL=\"https://file.test/ x/\"\nUPDATE_URL=https://second.test\n", "",
       "https://file.test/ x"},
      {"UPDATE_URL=''\n", "", "https://default.repo.test/base"},
      {"UPDATE_URL=https://file.test\n", "https://env.test//", "https://env.test/"},
      {"", "https://env.test", "https://env.test"},
  };
  for (const auto& c : cases) {
    StubbedShell sh;
    if (!c.conf.empty()) WriteFile(sh.options.update_conf, c.conf);
    if (!c.env.empty()) sh.env.push_back("UPDATE_URL=" + c.env);
    ShellRun run = sh.Run("brenlo_repo_url\n");
    EXPECT_EQ(run.status, "");
    EXPECT_EQ(run.output, c.want + "\n") << c.conf << "|" << c.env;
  }
}

TEST(RepoCurl, CredentialsGoThroughAConfigNotTheArguments) {
  struct Case {
    std::string conf;
    std::vector<std::string> env;
    std::string want_config;  // "" = no account passed
  } cases[] = {
      {"", {}, ""},
      {"", {"REPO_USER=node", "REPO_PASS=p\"a\\ss word"}, "user = \"node:p\\\"a\\\\ss word\"\n"},
      {"UPDATE_USER=\"fileuser\"\nUPDATE_PASS='filepass'\n", {"REPO_USER=envuser", "REPO_PASS=envpass"},
       "user = \"fileuser:filepass\"\n"},
      {"UPDATE_USER=fileuser\n", {"REPO_PASS=envpass"}, "user = \"fileuser:envpass\"\n"},
      {"UPDATE_URL=x\n", {"REPO_USER=envuser"}, "user = \"envuser:\"\n"},
      // A value keeps its quotes and blanks; only one surrounding pair goes.
      {"UPDATE_USER=\"node\"\nUPDATE_PASS=\"it's a \"pass\" \"\n", {}, "user = \"node:it's a \\\"pass\\\" \"\n"},
      {"UPDATE_USER=node\nUPDATE_PASS=' lead\"\n", {}, "user = \"node:' lead\\\"\"\n"},
  };
  for (const auto& c : cases) {
    StubbedShell sh;
    if (!c.conf.empty()) WriteFile(sh.options.update_conf, c.conf);
    sh.env.insert(sh.env.end(), c.env.begin(), c.env.end());
    // The stub shows its arguments and the content of a --config file.
    WriteStub(sh.bin, "curl",
              "for a in \"$@\"; do echo \"arg:$a\"; done\n"
              "if [ \"$1\" = --config ]; then echo \"config:$(< \"$2\")\"; fi");
    ShellRun run = sh.Run("brenlo_repo_curl -fsSL https://r.test/f\n");
    EXPECT_EQ(run.status, "");
    const std::string args = "arg:-fsSL\narg:https://r.test/f\n";
    if (c.want_config.empty()) {
      EXPECT_EQ(run.output, args);
    } else {
      EXPECT_EQ(run.output.find("arg:--config\narg:/dev/fd/"), 0u) << run.output;
      EXPECT_NE(run.output.find(args + "config:" + c.want_config), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("--user"), std::string::npos);
    }
  }
}

TEST(RepoCurl, TracingDoesNotRevealThePassword) {
  StubbedShell sh;
  sh.env.insert(sh.env.end(), {"REPO_USER=node", "REPO_PASS=TopSecret77"});
  WriteStub(sh.bin, "curl", "exit 0");
  ShellRun run = sh.Run("set -x\nbrenlo_repo_curl -fsSL https://r.test/f\necho traced-after\n");
  EXPECT_EQ(run.status, "");
  EXPECT_EQ(run.output.find("TopSecret77"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("+ echo traced-after"), std::string::npos);  // tracing is back on
}

TEST(RepoCurl, PassesCurlsFailureOn) {
  StubbedShell sh;
  WriteStub(sh.bin, "curl", "exit 22");
  ShellRun run = sh.Run("if brenlo_repo_curl -fsSL x; then echo ok; else echo \"failed $?\"; fi\n");
  EXPECT_EQ(run.output, "failed 22\n");
}

TEST(Arch, MapsMachineTypes) {
  const std::pair<std::string, std::string> cases[] = {
      {"x86_64", "amd64"}, {"aarch64", "arm64"}, {"arm64", "arm64"}, {"riscv64", "amd64"}};
  for (const auto& [machine, want] : cases) {
    StubbedShell sh;
    WriteStub(sh.bin, "uname", "echo " + machine);
    EXPECT_EQ(sh.Run("brenlo_arch\n").output, want + "\n");
  }
}

// A unit that systemctl already reports failed, one that stops a moment after its
// start, one restarted under another process meanwhile, and one that stays up: the
// first three fail the script with the journal's lines, the last passes quietly.
TEST(RestartActive, FailsWithTheJournalWhateverWayTheUnitDidNotComeUp) {
  struct Case {
    std::string name;
    std::string restart_status;  // of "systemctl restart"
    std::string active_status;   // of "systemctl is-active"
    std::string pids;            // MainPID answers in turn
    bool up;
  };
  const Case cases[] = {
      {"the start itself fails", "1", "3", "0", false},
      {"it stops after starting", "0", "3", "41 0", false},
      {"it is restarted meanwhile", "0", "0", "41 42", false},
      {"it stays up", "0", "0", "41", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StubbedShell sh;
    WriteFile(sh.dir / "pids", c.pids);
    // MainPID answers the next number of the list, then keeps its last one.
    sh.Stub("systemctl", "case $1 in\n"
                         "  restart) exit " + c.restart_status + " ;;\n"
                         "  is-active) exit " + c.active_status + " ;;\n"
                         "  show) read -r -a p < " + (sh.dir / "pids") + "; echo \"${p[0]}\"\n"
                         "        [ ${#p[@]} -gt 1 ] && echo \"${p[*]:1}\" > " + (sh.dir / "pids") + " ;;\n"
                         "esac\n"
                         "exit 0");
    sh.Stub("journalctl", "echo 'cannot read certificate file'");
    sh.Stub("sleep");
    sh.WithSystemTools();  // sed, behind the stubs
    ShellRun run = sh.Run("brenlo_restart_active demo 1\necho after\n");
    if (c.up) {
      EXPECT_EQ(run.status, "");
      EXPECT_EQ(run.output, "after\n");
    } else {
      EXPECT_EQ(run.status, "exit status 1");
      EXPECT_EQ(run.output,
                "[test] ERROR: demo не работает после запуска; последние строки его журнала:\n"
                "  | cannot read certificate file\n");
    }
    EXPECT_EQ(sh.Calls("systemctl").substr(0, 13), "restart demo\n");
  }
}

}  // namespace
}  // namespace brenlo::install
