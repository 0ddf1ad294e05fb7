/*
 * Starts the installer as a child process whose stderr is piped to a reader thread, which appends
 * it to a mutex-guarded buffer. The file also provides loopback port helpers and a self-removing
 * temporary folder. Stop and Wait share Reap, which reaps the child once and returns the stored
 * status on every later call, the destructor's included.
 */
#include "installer_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace brenlo::blackbox {
namespace {

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

TempFolder::TempFolder() {
  char pattern[] = "/tmp/brenlo-binary-test-XXXXXX";
  // mkdtemp replaces the six X's in place with a unique suffix and creates the folder with mode
  // 0700.
  path_ = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = Loopback(0);
  // Binding to port 0 makes the kernel pick a free port, which getsockname then reads back.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    // A new socket is made on each attempt, since a socket whose connect failed cannot portably be
    // reused for another connect.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in addr = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

InstallerProcess::InstallerProcess(const std::string& binary, std::vector<std::string> argv,
                                   std::vector<std::string> env) {
  std::vector<std::string> full = {binary, "--no-detach"};
  full.insert(full.end(), argv.begin(), argv.end());
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  SpawnOptions options;
  options.out = Stream::kNull;
  // stdout is discarded. Only stderr is kept, through a pipe.
  options.err = Stream::kPipe;
  options.env = env;
  Result<Child> child = Spawn(full, options);
  if (!child) {
    error_ = child.error();
    return;
  }
  child_ = std::move(child).value();
  reader_ = std::thread([this] {
    char buf[4096];
    ssize_t n;
    // read returns 0 once the child has exited and the pipe's write end is closed, which ends the
    // thread. Reap joins it only after waiting for the child.
    while ((n = read(child_.err_fd(), buf, sizeof buf)) > 0) {
      std::lock_guard lock(mutex_);
      stderr_.append(buf, static_cast<size_t>(n));
    }
  });
}

Status InstallerProcess::Reap(bool terminate) {
  // stopped_ makes repeated calls return the first result. A negative pid means Spawn failed, and
  // the default status is returned.
  if (stopped_ || child_.pid() < 0) return wait_status_;
  stopped_ = true;
  // Only Stop sends SIGTERM. Wait leaves the child to exit by itself.
  if (terminate) kill(child_.pid(), SIGTERM);
  wait_status_ = child_.Wait();
  if (reader_.joinable()) reader_.join();
  return wait_status_;
}

Status InstallerProcess::Stop() { return Reap(true); }

Status InstallerProcess::Wait() { return Reap(false); }

std::string InstallerProcess::Stderr() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

}  // namespace brenlo::blackbox
