// Runs a real server in the test process on a loopback port, with its TLS folder in
// a private temporary directory.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "http_client_support.h"
#include "server/server.h"

namespace brenlo::server::testing {

// A temporary folder, removed with everything in it at the end of its life.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline constexpr const char* kTestLogin = "admin";
inline constexpr const char* kTestPassword = "s3cret-Pass";

// A configuration for tests: 127.0.0.1 on a free port, TLS files in `dir`.
Config TestConfig(const std::string& dir, bool tls);

class RunningServer {
 public:
  // Starts Run on a thread and waits until it listens (or returns its error).
  static Result<std::unique_ptr<RunningServer>> Start(Config config);
  ~RunningServer();  // Shutdown, then waits for Run to return

  Endpoint endpoint() const;
  Server& server() { return *server_; }
  std::uint16_t port() const { return port_; }
  // The PEM text /ca.crt serves (empty without TLS).
  std::string ca_pem;

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  bool tls_ = false;
};

}  // namespace brenlo::server::testing
