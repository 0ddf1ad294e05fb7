// Helpers shared by the install engine's tests: temporary folders, files and a bash
// runner with a chosen environment.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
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
    std::string pattern = (std::filesystem::temp_directory_path() / "brenlo-engine-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << content; }
  ::chmod(path.c_str(), mode);
}

inline mode_t FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

struct ShellRun {
  std::string status;  // "" for exit status 0, else "exit status N" / "signal: NAME"
  std::string output;  // standard output and standard error together
};

// Runs the script text with bash in the given environment ("NAME=value" entries).
inline ShellRun RunShell(const std::string& dir, const std::string& script, const std::vector<std::string>& env) {
  const std::string path = dir + "/test-script.sh";
  WriteFile(path, script, 0700);
  SpawnOptions options;
  options.err = Stream::kToStdoutPipe;
  options.env = env;
  Result<Child> child = Spawn({"/bin/bash", path}, options);
  if (!child) return {child.error(), ""};
  std::string output;
  char buf[4096];
  for (ssize_t n; (n = ::read(child->out_fd(), buf, sizeof buf)) > 0;) output.append(buf, static_cast<size_t>(n));
  Status status = child->Wait();
  return {status ? "" : status.error(), output};
}

// Writes an executable stub command into the folder.
inline void WriteStub(const std::string& dir, const std::string& name, const std::string& body) {
  WriteFile(dir + "/" + name, "#!/bin/bash\n" + body + "\n", 0755);
}

}  // namespace brenlo::install::testing
