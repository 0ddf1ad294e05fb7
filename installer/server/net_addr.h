// Listen addresses and IP addresses as the server and its certificate see them.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brenlo::server {

struct HostPort {
  std::string host;  // without brackets; empty means every address
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port".
Result<HostPort> SplitHostPort(std::string_view address);

struct IPAddress {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};  // 4 bytes used for AF_INET
  size_t size() const { return family == 4 ? 4 : family == 6 ? 16 : 0; }
  std::string Text() const;
  bool operator==(const IPAddress&) const = default;
};

// Parses a dotted IPv4 or textual IPv6 address.
std::optional<IPAddress> ParseIP(std::string_view text);

// The host's IPv4 addresses in interface order (up, non-loopback interfaces only).
using LocalAddresses = std::function<std::vector<std::string>()>;

// The address the server certificate is issued for: the listen host when it is an
// IP address other than 0.0.0.0, else the first of the local IPv4 addresses, else
// 127.0.0.1.
IPAddress CertificateIP(std::string_view listen_addr, const LocalAddresses& local_ipv4s);

}  // namespace brenlo::server
