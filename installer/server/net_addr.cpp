/*
 * Splits listen addresses into host and port, converts IP addresses between text and bytes with
 * the POSIX inet functions, and chooses the certificate's IP. CertificateIP builds on the other
 * two functions.
 */
#include "server/net_addr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace brenlo::server {

Result<HostPort> SplitHostPort(std::string_view address) {
  // The split is at the last colon. "[::1]:8080" gives host "[::1]", which loses its brackets
  // below. An unbracketed "::1:80" is rejected because a colon is left in the host.
  const size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return Error{"address " + std::string(address) + ": missing port"};
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return Error{"address " + std::string(address) + ": bad brackets"};
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return Error{"address " + std::string(address) + ": too many colons"};
  }
  return HostPort{std::string(host), std::string(port)};
}

std::string IPAddress::Text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(family == 4 ? AF_INET : AF_INET6, bytes.data(), buf, sizeof buf);
  return buf;
}

std::optional<IPAddress> ParseIP(std::string_view text) {
  const std::string copy(text);
  IPAddress ip;
  if (inet_pton(AF_INET, copy.c_str(), ip.bytes.data()) == 1) {
    ip.family = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, copy.c_str(), ip.bytes.data()) == 1) {
    ip.family = 6;
    return ip;
  }
  return std::nullopt;
}

IPAddress CertificateIP(std::string_view listen_addr, const LocalAddresses& local_ipv4s) {
  std::optional<IPAddress> ip;
  // A listen address that does not split, or whose host is a name rather than an IP, leaves ip
  // empty and falls through to the local addresses.
  if (Result<HostPort> parts = SplitHostPort(listen_addr)) ip = ParseIP(parts->host);
  if (ip && !(ip->family == 4 && ip->bytes[0] == 0 && ip->bytes[1] == 0 && ip->bytes[2] == 0 &&
              ip->bytes[3] == 0)) {
    return *ip;
  }
  for (const std::string& local : local_ipv4s()) {
    // Entries that do not parse as IPv4 are skipped. The first one that does parse wins.
    if (std::optional<IPAddress> v4 = ParseIP(local); v4 && v4->family == 4) return *v4;
  }
  return *ParseIP("127.0.0.1");
}

}  // namespace brenlo::server
