// The installer binary as the server's black-box tests start it: the shared process
// wrapper with this build's binary, the test password, and a logged-in session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "http_client_support.h"
#include "support/installer_process.h"

namespace brenlo::server::testing {

inline constexpr const char* kBinaryPassword = "Bl4ck-Box-Pass";

using blackbox::FreePort;
using blackbox::Listening;
using blackbox::TempFolder;

// --ip, --port and --password for the binary.
std::vector<std::string> Args(const std::string& ip, std::uint16_t port);

// The file's content, "" when it cannot be read.
std::string File(const std::string& path);

// This build's binary (with --no-detach), running until the test ends it.
class Installer : public blackbox::InstallerProcess {
 public:
  Installer(std::vector<std::string> argv, std::vector<std::string> env)
      : InstallerProcess(BRENLO_INSTALLER_BINARY, std::move(argv), std::move(env)) {}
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
