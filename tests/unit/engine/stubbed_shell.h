// A bash run of the shell library with stub commands on a temporary PATH.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "install/shell_library.h"
#include "test_util.h"

namespace brenlo::install::testing {

inline constexpr std::string_view kLog = "log() { echo \"[test] $*\"; }\n";

// A temporary PATH holding only stub commands: nothing real can be reached.
struct StubbedShell {
  TempDir dir;
  std::string bin = dir / "bin";
  ShellLibraryOptions options;
  std::vector<std::string> env;

  StubbedShell() {
    std::filesystem::create_directories(bin);
    options.repo_url = "https://default.repo.test/base/";
    options.update_conf = dir / "brenlo-update.conf";
    options.runtimes_dir = dir / "opt";
    options.bin_dir = dir / "usr-local-bin";
    std::filesystem::create_directories(options.bin_dir);
    env = {"PATH=" + bin, "TMPDIR=" + dir.path(), "HOME=" + dir.path()};
  }
  // Adds the real system folders behind the stubs, for tools such as install or tar.
  void WithSystemTools() { env[0] += ":/usr/bin:/bin"; }

  ShellRun Run(const std::string& body) {
    return RunShell(dir.path(), "#!/bin/bash\n" + ShellLibrary(options) + "set -euo pipefail\n" +
                                    std::string(kLog) + body, env);
  }
  std::string Calls(const std::string& name) { return ReadFile(dir / (name + ".calls")); }
  // A stub that appends its arguments to <name>.calls and then runs the body.
  void Stub(const std::string& name, const std::string& body = "") {
    WriteStub(bin, name, "echo \"$*\" >> " + (dir / (name + ".calls")) + "\n" + body);
  }
};

}  // namespace brenlo::install::testing
