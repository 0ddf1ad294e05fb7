// Small text helpers for addresses, networks and lists as operators type them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlo::install {

// An IP network: the address masked to the prefix, and the prefix length.
struct IPNetwork {
  std::string address;  // "10.8.0.0", "fd00::"
  int prefix = 0;

  std::string String() const { return address + "/" + std::to_string(prefix); }
  bool operator==(const IPNetwork&) const = default;
};

// The network a text such as "10.8.0.77/24", " 10.1.2.3 / 16 " or "10.8.0.5" stands
// for. A missing, unreadable or out-of-range prefix gives the default prefix; an
// IPv4-mapped IPv6 address counts as IPv4. None when the text holds no address.
std::optional<IPNetwork> normSubnet(std::string_view text, int default_prefix);

// Splits at tabs, line ends, blanks, commas and semicolons; pieces are trimmed and
// empty ones dropped, in order.
std::vector<std::string> splitList(std::string_view text);

// The host of "host:port" or "[v6]:port" (without brackets); any other text trimmed.
std::string hostOnly(std::string_view text);

// The text as host:port, adding the cluster agent's port 7443 when none is given
// ("10.0.0.2" -> "10.0.0.2:7443", "fd00::2" -> "[fd00::2]:7443").
std::string addrWithPort(std::string_view text);

// Host and port of "host:port" or "[host]:port". The port may be empty; the host may
// hold a colon only inside brackets.
struct HostPort {
  std::string_view host;
  std::string_view port;
};
std::optional<HostPort> SplitHostPort(std::string_view text);

}  // namespace brenlo::install
