#include "installer_process_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/file_io.h"

namespace brenlo::server::testing {

TempFolder::TempFolder() {
  char pattern[] = "/tmp/brenlo-binary-test-XXXXXX";
  path_ = mkdtemp(pattern);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

bool Listening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::vector<std::string> Args(const std::string& ip, std::uint16_t port) {
  return {"--ip", ip, "--port", std::to_string(port), "--password", kBinaryPassword};
}

std::string File(const std::string& path) {
  Result<std::string> content = ReadFile(path);
  return content ? *content : "";
}

Installer::Installer(std::vector<std::string> argv, std::vector<std::string> env) {
  std::vector<std::string> full = {BRENLO_INSTALLER_BINARY, "--no-detach"};
  full.insert(full.end(), argv.begin(), argv.end());
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  SpawnOptions options;
  options.out = Stream::kNull;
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
    while ((n = read(child_.err_fd(), buf, sizeof buf)) > 0) {
      std::lock_guard lock(mutex_);
      stderr_.append(buf, static_cast<size_t>(n));
    }
  });
}

Installer::~Installer() { Stop(); }

Status Installer::Stop() {
  if (stopped_ || child_.pid() < 0) return wait_status_;
  stopped_ = true;
  kill(child_.pid(), SIGTERM);
  wait_status_ = child_.Wait();
  if (reader_.joinable()) reader_.join();
  return wait_status_;
}

Status Installer::Wait() {
  if (stopped_) return wait_status_;
  stopped_ = true;
  wait_status_ = child_.Wait();
  if (reader_.joinable()) reader_.join();
  return wait_status_;
}

std::string Installer::Stderr() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

Result<BinarySession> LogIn(Installer& installer, std::uint16_t port, const std::string& tls_dir) {
  if (!installer.error().empty()) return Error{installer.error()};
  if (!Listening(port)) return Error{"the binary does not listen: " + installer.Stderr()};
  BinarySession session{Endpoint{port, true, File(tls_dir + "/ca.crt")}, {}};
  Result<std::string> token = Login(session.endpoint, "admin", kBinaryPassword);
  if (!token) return token.AsError();
  session.bearer = {{"Authorization", "Bearer " + *token}};
  return session;
}

}  // namespace brenlo::server::testing
