// The server addresses of the client files.
#include "report/client_files.h"

namespace brenlo::report {

std::string WireGuardEndpointHost(const wizard::SystemConfig& system) {
  // Falls back to the placeholder so that the file still shows where the address belongs.
  if (!system.domain.empty()) return system.domain;
  if (!system.public_ip.empty()) return system.public_ip;
  return std::string(kServerIPPlaceholder);
}

std::string TrojanServerAddress(const wizard::SystemConfig& system) {
  return system.domain.empty() ? system.public_ip : system.domain;
}

// Ignores the domain even when one is set.
std::string PublicServerAddress(const wizard::SystemConfig& system) { return system.public_ip; }

std::string JoinHostPort(std::string_view host, std::string_view port) {
  // Brackets are added only for a host that has a colon and is not already bracketed, e.g.
  // "2001:db8::1" with "51820" gives "[2001:db8::1]:51820", while "[::1]" is kept as is.
  const bool bracket = host.find(':') != std::string_view::npos && !host.starts_with('[');
  std::string out = bracket ? "[" + std::string(host) + "]" : std::string(host);
  return out + ":" + std::string(port);
}

}  // namespace brenlo::report
