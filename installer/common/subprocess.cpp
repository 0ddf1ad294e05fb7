/*
 * Starts programs with posix_spawnp, with no shell in between, and reaps them. Spawn makes
 * close-on-exec pipes for the streams that ask for one and points the child's stdin at /dev/null.
 * It routes the child's stdout and stderr, then hands the pid and the pipes' read ends to a Child,
 * which owns them. Wait and TryWait share reap, which forgets the pid once waitpid has reported
 * it. RunCollect drains stdout, against a deadline if one is given, then reaps the child, or kills
 * it when the time is up.
 */
#include "common/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

extern char** environ;

namespace brenlo {
namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Common signals get fixed names; any other number falls back to strsignal's description,
// lowercased.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGINT: return "interrupt";
    case SIGHUP: return "hangup";
    case SIGQUIT: return "quit";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGPIPE: return "broken pipe";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGILL: return "illegal instruction";
    default: {
      std::string name = ::strsignal(sig);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return name;
    }
  }
}

// Owns the posix_spawn attribute objects for the length of one Spawn call.
struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      err_fd_(std::exchange(other.err_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    CloseOut();
    CloseErr();
    pid_ = std::exchange(other.pid_, -1);
    out_fd_ = std::exchange(other.out_fd_, -1);
    err_fd_ = std::exchange(other.err_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  CloseOut();
  CloseErr();
}

void Child::CloseOut() { CloseFd(out_fd_); }
void Child::CloseErr() { CloseFd(err_fd_); }

// With flags 0, waitpid blocks until the child ends and never returns 0, so reap always yields a
// value here.
Status Child::Wait() { return *reap(0); }

std::optional<Status> Child::TryWait() { return reap(WNOHANG); }

std::optional<Status> Child::reap(int flags) {
  if (pid_ < 0) return Status(Error{"wait: no child"});
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, flags);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return std::nullopt;
  if (r < 0) return Status(Error{std::string("wait: ") + ::strerror(errno)});
  // The pid is forgotten once reaped, so a later Wait or TryWait reports "wait: no child" instead
  // of waiting on a pid the system may have reused.
  pid_ = -1;
  std::string text = DescribeWaitStatus(status);
  if (text.empty()) return Status::Ok();
  return Status(Error{text});
}

std::string DescribeWaitStatus(int status) {
  // Example: exit code 2 gives "exit status 2"; a child ended by SIGKILL gives "signal: killed";
  // exit code 0 gives "".
  if (WIFEXITED(status)) {
    const int code = WEXITSTATUS(status);
    return code == 0 ? "" : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "signal: " + SignalName(WTERMSIG(status));
  return "unknown wait status " + std::to_string(status);
}

Result<Child> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) return Error{"spawn: empty command"};
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) CloseFd(*fd);
  };
  // O_CLOEXEC keeps these descriptors out of any other program this process starts; the dup2
  // actions in the child leave the copies on descriptors 1 and 2 open across exec.
  if (options.out == Stream::kPipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return Error{std::string("pipe: ") + ::strerror(errno)};
  }
  if (options.err == Stream::kPipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    close_all();
    return Error{std::string("pipe: ") + ::strerror(errno)};
  }

  SpawnActions fa;
  // A child that reads stdin gets end of file at once instead of waiting for input.
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](Stream mode, int target, int pipe_write) {
    switch (mode) {
      case Stream::kInherit: break;
      case Stream::kNull: posix_spawn_file_actions_addopen(&fa.actions, target, "/dev/null", O_WRONLY, 0); break;
      case Stream::kPipe: posix_spawn_file_actions_adddup2(&fa.actions, pipe_write, target); break;
      // Descriptor 1 is copied onto 2; because stdout's action is added first, stderr joins
      // whatever stdout was routed to.
      case Stream::kToStdoutPipe: posix_spawn_file_actions_adddup2(&fa.actions, 1, target); break;
    }
  };
  route(options.out, 1, out_pipe[1]);
  route(options.err, 2, err_pipe[1]);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (options.env) {
    for (const auto& e : *options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa.actions, nullptr, args.data(),
                                options.env ? envp.data() : environ);
  // The parent drops its write ends right away, so reads on the read ends see end of file once the
  // child and anything it started have closed theirs.
  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  if (rc != 0) {
    close_all();
    return Error{"exec: \"" + argv[0] + "\": " + ::strerror(rc)};
  }
  return Child(pid, out_pipe[0], err_pipe[0]);
}

Collected RunCollect(const std::vector<std::string>& argv, SpawnOptions options, size_t limit, int time_limit_ms) {
  options.out = Stream::kPipe;
  if (options.err == Stream::kPipe) options.err = Stream::kNull;  // nobody would read it
  Result<Child> child = Spawn(argv, options);
  if (!child) return {"", child.AsError()};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(time_limit_ms);
  std::string out;
  char buf[4096];
  for (;;) {
    if (time_limit_ms > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd ready{child->out_fd(), POLLIN, 0};
      // Each poll waits only for the time left; a passed deadline or a poll timeout ends reading.
      const int polled = left.count() > 0 ? ::poll(&ready, 1, static_cast<int>(left.count())) : 0;
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) break;
    }
    const ssize_t n = ::read(child->out_fd(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Bytes past the limit are read and discarded: with limit 10, 8 bytes kept and a 4096-byte
    // read, room is 2 and only 2 bytes are appended.
    const size_t room = limit - std::min(limit, out.size());
    out.append(buf, std::min(room, static_cast<size_t>(n)));
  }
  // The read end is closed before waiting, so a child still writing finds no reader instead of a
  // full pipe.
  child->CloseOut();
  if (time_limit_ms <= 0) return {std::move(out), child->Wait()};
  // A program that closed its output may still run; it gets the rest of its time.
  while (std::chrono::steady_clock::now() < deadline) {
    if (std::optional<Status> ended = child->TryWait()) return {std::move(out), *ended};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child->pid(), SIGKILL);
  (void)child->Wait();
  // Reached when the deadline passes before TryWait sees the child end; the child has been killed
  // with SIGKILL and reaped.
  return {std::move(out), Error{"timed out after " + std::to_string(time_limit_ms) + " ms"}};
}

}  // namespace brenlo
