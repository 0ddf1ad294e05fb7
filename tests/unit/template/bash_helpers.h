// Test helpers: a private temporary folder and running bash (or another tool) in it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/subprocess.h"

namespace brenlo::install::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "brenlo-template-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(File(name), std::ios::binary) << content;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(File(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(File(name)); }
  size_t Count() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++n;
    return n;
  }

 private:
  std::string path_;
};

struct RunResult {
  bool ok = false;       // exit status 0
  std::string status;    // "" or "exit status N" / "signal: NAME" / start error
  std::string out;
  std::string err;
};

inline std::string ReadAll(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Runs the program with the arguments, working folder `dir`.
inline RunResult RunIn(const std::string& dir, std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"env", "-C", dir});
  RunResult result;
  auto child = Spawn(argv);
  if (!child.ok()) {
    result.status = child.error();
    return result;
  }
  result.out = ReadAll(child->out_fd());
  result.err = ReadAll(child->err_fd());
  const Status waited = child->Wait();
  result.ok = waited.ok();
  result.status = waited.error();
  return result;
}

// bash -c SCRIPT in `dir`.
inline RunResult Bash(const std::string& dir, const std::string& script) {
  return RunIn(dir, {"bash", "-c", script});
}

// Runs a rendered script with a command named "canary" first on PATH, in a fresh
// folder of its own and with a time limit; true when the script called the canary.
// Hostile values in the tests try to run "canary" in every way a shell allows.
inline bool ScriptCallsCanary(const std::string& script, RunResult* run = nullptr) {
  TempDir dir;
  std::filesystem::create_directories(dir.File("bin"));
  const std::string marker = dir.File("CANARY-CALLED");
  dir.Write("bin/canary", "#!/bin/sh\necho called >> '" + marker + "'\n");
  std::filesystem::permissions(dir.File("bin/canary"), std::filesystem::perms::owner_all);
  dir.Write("script.sh", script);
  std::filesystem::create_directories(dir.File("work"));
  const char* path = std::getenv("PATH");
  RunResult result = RunIn(dir.File("work"), {"env", "PATH=" + dir.File("bin") + ":" + (path ? path : "/usr/bin:/bin"),
                                              "timeout", "20", "bash", dir.File("script.sh")});
  if (run) *run = result;
  return std::filesystem::exists(marker);
}

}  // namespace brenlo::install::testing
