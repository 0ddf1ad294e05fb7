/*
 * Builds the server test harness. TempDir makes a private /tmp folder with mkdtemp and removes it
 * recursively when destroyed. TestConfig gives a loopback setup whose files all live in that
 * folder. RunningServer creates a Server with New, runs Run on its own thread, waits for the bound
 * port and, with TLS, reads the CA the server wrote so clients can verify it. Its destructor calls
 * Shutdown before joining, so Run returns and the join cannot hang.
 */
#include "server_fixture_support.h"

#include <stdlib.h>

#include <filesystem>

#include "common/file_io.h"

namespace brenlo::server::testing {

TempDir::TempDir() {
  // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a literal.
  char pattern[] = "/tmp/brenlo-server-test-XXXXXX";
  const char* made = mkdtemp(pattern);
  // If mkdtemp fails the path stays empty, and the destructor then removes nothing.
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps a failed cleanup from throwing out of a destructor.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Config TestConfig(const std::string& dir, bool tls) {
  Config config;
  // Port 0 lets the kernel pick a free port; Start reads the real one back from WaitListening.
  config.listen_addr = "127.0.0.1:0";
  config.login = kTestLogin;
  config.password = kTestPassword;
  config.version = "test-1.2.3";
  config.no_tls = !tls;
  config.tls_dir = dir + "/tls";
  config.admin_ca_path = dir + "/admin-ca.crt";
  // The report probes a node of the test's own, never the host's modules.
  config.report_probes = {dir + "/opt", dir + "/brenlo-cluster-agent", 1000};
  return config;
}

Result<std::unique_ptr<RunningServer>> RunningServer::Start(Config config) {
  auto running = std::unique_ptr<RunningServer>(new RunningServer());
  running->tls_ = !config.no_tls;
  // The CA path is taken before the config is moved into New.
  const std::string ca_path = config.tls_dir + "/ca.crt";
  Result<std::unique_ptr<Server>> made = New(std::move(config));
  if (!made) return made.AsError();
  running->server_ = std::move(made).value();
  Server* server = running->server_.get();
  // Run's own status is dropped here; a startup failure shows up through WaitListening instead.
  running->thread_ = std::thread([server] { (void)server->Run(); });
  Result<std::uint16_t> port = server->WaitListening();
  // On every early return the half-built RunningServer is destroyed, and its destructor shuts the
  // server down and joins the thread.
  if (!port) return port.AsError();
  running->port_ = *port;
  if (running->tls_) {
    Result<std::string> pem = ReadFile(ca_path);
    if (!pem) return pem.AsError();
    running->ca_pem = std::move(pem).value();
  }
  return running;
}

RunningServer::~RunningServer() {
  if (server_) server_->Shutdown();
  if (thread_.joinable()) thread_.join();
}

Endpoint RunningServer::endpoint() const {
  Endpoint endpoint;
  endpoint.port = port_;
  endpoint.tls = tls_;
  endpoint.ca_pem = ca_pem;
  return endpoint;
}

}  // namespace brenlo::server::testing
