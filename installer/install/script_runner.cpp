#include "install/script_runner.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "common/files.h"
#include "common/subprocess.h"

namespace brenlo::install {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after bash has ended, for a background process
// that the script left holding the pipe open.
constexpr auto kDrainAfterExit = std::chrono::seconds(1);
constexpr int kPollMillis = 250;

std::string TempDir(const ScriptRunOptions& options) {
  if (!options.temp_dir.empty()) return options.temp_dir;
  const char* env = std::getenv("TMPDIR");
  return env && *env ? env : "/tmp";
}

Error SystemError(std::string_view what) { return Error{std::string(what) + ": " + ::strerror(errno)}; }

// Writes the script to a new file "brenlo-install-*.sh" with mode 0700; the file is
// removed again when any part fails.
Result<std::string> WriteTempScript(const std::string& dir, const std::string& script) {
  std::string path = dir + "/brenlo-install-XXXXXX.sh";
  const int fd = ::mkstemps(path.data(), 3);
  if (fd < 0) return SystemError("create script file in " + dir);
  Status written = WriteAll(fd, script);
  if (::close(fd) != 0 && written) written = SystemError("close " + path);
  if (written && ::chmod(path.c_str(), 0700) != 0) written = SystemError("chmod " + path);
  if (!written) {
    ::unlink(path.c_str());
    return Wrap("write script file", written.AsError());
  }
  return path;
}

// Copies the child's output into the writer chunk by chunk until the pipe closes
// (or shortly after bash ends), and returns bash's result.
Status PumpAndWait(Child& child, ScriptWriter& writer) {
  std::vector<char> buf(kScriptChunkSize);
  std::optional<Status> result;
  Clock::time_point stop_at = Clock::time_point::max();
  for (;;) {
    if (!result && (result = child.TryWait())) stop_at = Clock::now() + kDrainAfterExit;
    if (Clock::now() >= stop_at) break;
    pollfd pfd{child.out_fd(), POLLIN, 0};
    const int ready = ::poll(&pfd, 1, kPollMillis);
    if (ready <= 0) continue;  // timeout or interruption: look at the child again
    const ssize_t n = ::read(child.out_fd(), buf.data(), buf.size());
    if (n > 0) {
      writer.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      break;
    }
  }
  child.CloseOut();
  return result ? *result : child.Wait();
}

Status RunBash(const std::string& path, ScriptWriter& writer) {
  SpawnOptions spawn;
  spawn.out = Stream::kPipe;
  spawn.err = Stream::kToStdoutPipe;
  Result<Child> child = Spawn({"bash", path}, spawn);
  if (!child) return child.AsError();
  return PumpAndWait(*child, writer);
}

}  // namespace

bool RenderOnlyFromEnvironment() {
  const char* value = std::getenv("BRENLO_INSTALL_RENDER_ONLY");
  return value && std::string_view(value) == "1";
}

Status RunRenderedScript(const ScriptRunOptions& options, const std::string& name, std::string script) {
  script = InsertShellLibrary(std::move(script), options.library);
  if (options.render_only.value_or(RenderOnlyFromEnvironment())) {
    if (options.rendered_scripts) (*options.rendered_scripts)[name] = std::move(script);
    return Status::Ok();
  }
  Result<std::string> path = WriteTempScript(TempDir(options), script);
  if (!path) return path.AsError();
  ScriptWriter writer(options.targets, name);
  Status status = RunBash(*path, writer);
  ::unlink(path->c_str());
  return status;
}

}  // namespace brenlo::install
