// Starting a program with pipes and waiting for it, without a shell in between.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace brenlo {

enum class Stream {
  kInherit,       // the child shares ours
  kNull,          // /dev/null
  kPipe,          // a pipe whose read end the caller gets
  kToStdoutPipe,  // stderr only: into the same pipe as stdout
};

struct SpawnOptions {
  Stream out = Stream::kPipe;
  Stream err = Stream::kPipe;
  // The child's environment; unset means ours.
  std::optional<std::vector<std::string>> env;
};

// A started child. The read ends are closed by the destructor; wait for the child
// with Wait before it goes away.
class Child {
 public:
  Child() = default;
  Child(pid_t pid, int out_fd, int err_fd) : pid_(pid), out_fd_(out_fd), err_fd_(err_fd) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  int out_fd() const { return out_fd_; }  // -1 unless piped
  int err_fd() const { return err_fd_; }  // -1 unless piped separately
  void CloseOut();
  void CloseErr();

  // Waits for the child. A non-zero exit is "exit status N", a signal "signal: NAME".
  Status Wait();
  // Reaps the child if it has ended; nullopt while it still runs. After a result,
  // Wait must not be called again.
  std::optional<Status> TryWait();

 private:
  std::optional<Status> reap(int flags);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Starts argv[0] (looked up in PATH) with the arguments. Standard input is /dev/null.
// A program that cannot be started is an error with the reason.
Result<Child> Spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

// What a program printed and how it ended.
struct Collected {
  std::string out;  // standard output (and standard error where the options merge it)
  Status status;    // as Child::Wait reports it, or the reason it could not start
};

// Runs a program to its end and collects its standard output, keeping at most
// `limit` bytes (the rest is read and dropped, so the program never blocks on a full
// pipe). options.out is always a pipe; standard error is never a pipe of its own.
// With a time limit (milliseconds, 0: none), a program still running then is killed
// and the status is "timed out after N ms".
Collected RunCollect(const std::vector<std::string>& argv, SpawnOptions options = {.err = Stream::kNull},
                     size_t limit = 1 << 20, int time_limit_ms = 0);

// The text of a wait status as above, or "" for exit status 0.
std::string DescribeWaitStatus(int status);

}  // namespace brenlo
