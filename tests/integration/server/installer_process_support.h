// The installer binary as the black-box tests start it: a process with its command
// line and environment, a free loopback port, a temporary folder, and a wait for the
// port to accept connections.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "common/subprocess.h"
#include "http_client_support.h"

namespace brenlo::server::testing {

inline constexpr const char* kBinaryPassword = "Bl4ck-Box-Pass";

// A temporary folder below /tmp, removed with its content at the end of its life.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A loopback port that was free a moment ago.
std::uint16_t FreePort();

// Waits until the port accepts connections (bounded).
bool Listening(std::uint16_t port);

// --ip, --port and --password for the binary.
std::vector<std::string> Args(const std::string& ip, std::uint16_t port);

// The file's content, "" when it cannot be read.
std::string File(const std::string& path);

// The binary (with --no-detach), running until the test ends it; its standard error
// is collected. `env` comes before the test's own environment, so it wins.
class Installer {
 public:
  Installer(std::vector<std::string> argv, std::vector<std::string> env);
  ~Installer();
  Installer(const Installer&) = delete;
  Installer& operator=(const Installer&) = delete;

  // Ends the process (if it still runs) and returns how it ended.
  Status Stop();
  // Waits for the process to end by itself.
  Status Wait();
  std::string Stderr();
  const std::string& error() const { return error_; }
  pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
  std::thread reader_;
  std::mutex mutex_;
  std::string stderr_;
  std::string error_;
  bool stopped_ = false;
  Status wait_status_;
};

// A started binary with a session: HTTPS trusting the binary's CA, and the header
// that carries the session.
struct BinarySession {
  Endpoint endpoint;
  HeaderList bearer;
};

// Waits until the binary listens on the port, then logs in over HTTPS with the CA
// certificate the binary wrote into `tls_dir`.
Result<BinarySession> LogIn(Installer& installer, std::uint16_t port, const std::string& tls_dir);

}  // namespace brenlo::server::testing
