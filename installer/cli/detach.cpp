/*
 * Restarts the installer inside a transient systemd unit through systemd-run and passes its
 * secrets in a private handover file rather than on the command line. Detach finds the running
 * executable, writes the handover file, then builds the systemd-run arguments: the unit name, the
 * detached marker, HOME, the chosen environment variables and the handover path. If systemd-run
 * fails, Detach deletes the file. The copy in the unit calls TakeHandover once, which reads the
 * file, deletes it and parses it. CanDetach and UnitActive are separate checks for systemd-run on
 * PATH, the systemd runtime folder and the unit's current state.
 */
#include "cli/detach.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/subprocess.h"
#include "wizard/json_text.h"
#include "wizard/text.h"

namespace brenlo::cli {
namespace {

namespace fs = std::filesystem;

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

bool OnSearchPath(const std::string& program) {
  std::istringstream path(EnvOr("PATH", ""));
  for (std::string dir; std::getline(path, dir, ':');) {
    // An empty PATH entry stands for the current folder. A candidate counts only when it is a
    // regular file the process may execute.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

// Runs a program and returns what it printed on both streams and how it ended.
std::pair<std::string, Status> RunCollect(const std::vector<std::string>& argv, bool with_stderr) {
  // When asked, stderr is merged into the captured stdout, so the caller sees one text; otherwise
  // stderr is discarded.
  Collected run = brenlo::RunCollect(argv, {.err = with_stderr ? Stream::kToStdoutPipe : Stream::kNull});
  return {std::move(run.out), std::move(run.status)};
}

Result<std::string> SelfPath(const DetachSettings& settings) {
  if (!settings.self_exe.empty()) return settings.self_exe;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"определить путь к себе: " + ec.message()};
  return self.string();
}

// Writes the secrets into a new 0600 file inside a 0700 folder and returns its path.
Result<std::string> WriteHandover(const DetachRequest& request, const std::string& dir) {
  // EEXIST is accepted so an existing folder is reused. The lstat check after it refuses a
  // symlink, a non-folder or a folder owned by another user before anything is written.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error{"handover: " + dir + ": " + std::strerror(errno)};
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return Error{"handover: " + dir + " is not a folder of ours"};
  }
  ::chmod(dir.c_str(), 0700);
  std::string path = dir + "/handover-XXXXXX";
  const int fd = ::mkstemp(path.data());  // mode 0600
  if (fd < 0) return Error{"handover: " + std::string(std::strerror(errno))};

  wizard::Json secrets = wizard::Json::object();
  for (const auto& name : request.secret_names) {
    // Only variables that are set and not empty are written; missing ones are simply absent from
    // the JSON.
    if (const char* v = std::getenv(name.c_str()); v && *v) secrets[name] = v;
  }
  const std::string text = wizard::DumpJson({{"password", request.password}, {"secrets", secrets}});
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return Error{"handover: cannot write " + path};
  }
  return path;
}

}  // namespace

bool CanDetach(const DetachSettings& settings) {
  std::error_code ec;
  return OnSearchPath("systemd-run") && fs::exists(settings.systemd_dir, ec);
}

bool UnitActive() {
  auto [out, status] = RunCollect({"systemctl", "is-active", std::string(kUnitName) + ".service"}, false);
  return wizard::TrimSpace(out) == "active";
}

Status Detach(const DetachRequest& request, const DetachSettings& settings) {
  Result<std::string> self = SelfPath(settings);
  if (!self) return self.AsError();
  Result<std::string> handover = WriteHandover(request, settings.handover_dir);
  if (!handover) return handover.AsError();

  std::vector<std::string> argv = {"systemd-run",
                                   std::string("--unit=") + kUnitName,
                                   "--collect",
                                   "--quiet",
                                   std::string("--setenv=") + kDetachedEnv + "=1",
                                   "--setenv=HOME=" + EnvOr("HOME", "/root")};
  for (const auto& name : request.env_names) {
    if (const char* v = std::getenv(name.c_str()); v && *v) argv.push_back("--setenv=" + name + "=" + v);
  }
  argv.push_back(std::string("--setenv=") + kHandoverEnv + "=" + *handover);
  argv.push_back(*self);
  argv.insert(argv.end(), request.args.begin(), request.args.end());

  auto [out, status] = RunCollect(argv, true);
  if (status.ok()) return Status::Ok();
  ::unlink(handover->c_str());
  return Error{"systemd-run: " + status.error() + ": " + std::string(wizard::TrimSpace(out))};
}

Result<Handover> TakeHandover(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error{"handover: cannot read " + path};
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  ::unlink(path.c_str());
  Result<wizard::Json> parsed = wizard::ParseJson(text.str());
  if (!parsed || !parsed->is_object() || !(*parsed)["password"].is_string()) {
    return Error{"handover: " + path + " is damaged"};
  }
  Handover handover;
  handover.password = (*parsed)["password"].get<std::string>();
  // "secrets" is optional and non-string values are skipped, so a file that holds only the
  // password still gives a handover.
  if (const auto& secrets = (*parsed)["secrets"]; secrets.is_object()) {
    for (const auto& [name, value] : secrets.items()) {
      if (value.is_string()) handover.secrets[name] = value.get<std::string>();
    }
  }
  return handover;
}

}  // namespace brenlo::cli
