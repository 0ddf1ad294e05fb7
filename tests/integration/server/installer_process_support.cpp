/*
 * Helpers for the binary tests: the command line with the test password, file reads that give ""
 * on any failure, and a login returning a ready HTTPS session.
 */
#include "installer_process_support.h"

#include "common/file_io.h"

namespace brenlo::server::testing {

std::vector<std::string> Args(const std::string& ip, std::uint16_t port) {
  return {"--ip", ip, "--port", std::to_string(port), "--password", kBinaryPassword};
}

std::string File(const std::string& path) {
  Result<std::string> content = ReadFile(path);
  return content ? *content : "";
}

Result<BinarySession> LogIn(Installer& installer, std::uint16_t port, const std::string& tls_dir) {
  // A failed start or a port that never opens is reported before any login is tried, the latter
  // with the binary's stderr.
  if (!installer.error().empty()) return Error{installer.error()};
  if (!Listening(port)) return Error{"the binary does not listen: " + installer.Stderr()};
  BinarySession session{Endpoint{port, true, File(tls_dir + "/ca.crt")}, {}};
  Result<std::string> token = Login(session.endpoint, "admin", kBinaryPassword);
  if (!token) return token.AsError();
  session.bearer = {{"Authorization", "Bearer " + *token}};
  return session;
}

}  // namespace brenlo::server::testing
