// The node's interface addresses and a free private network for a new VPN.
#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>

#include "common/local_addresses.h"
#include "generate/detect.h"

namespace brenlo::generate {
namespace {

constexpr std::int64_t kThirdOctets = 254;

struct IPv4Network {
  std::uint32_t address = 0;
  int prefix = 0;
};

std::uint32_t Mask(int prefix) { return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix); }

// "a.b.c.d/p"; IPv6 networks cannot overlap an IPv4 candidate and count as unreadable.
std::optional<IPv4Network> ParseIPv4CIDR(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  in_addr addr{};
  if (inet_pton(AF_INET, text.substr(0, slash).c_str(), &addr) != 1) return std::nullopt;
  const std::string_view digits = std::string_view(text).substr(slash + 1);
  int prefix = -1;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty() || prefix < 0 || prefix > 32) {
    return std::nullopt;
  }
  return IPv4Network{ntohl(addr.s_addr), prefix};
}

// Two networks overlap when one contains the other's network address.
bool Overlap(const IPv4Network& a, const IPv4Network& b) {
  const std::uint32_t mask = Mask(std::min(a.prefix, b.prefix));
  return (a.address & mask) == (b.address & mask);
}

}  // namespace

Result<std::vector<NetworkInterface>> DetectInterfaces() {
  Result<std::vector<InterfaceAddress>> addresses = InterfaceIPv4s();
  if (!addresses) return addresses.AsError();
  std::vector<NetworkInterface> out;
  for (const InterfaceAddress& a : *addresses) {
    out.push_back({a.name, a.ip, a.ip + "/" + std::to_string(a.prefix)});
  }
  return out;
}

std::string SuggestNetwork(const std::vector<std::string>& used, std::int64_t start) {
  start = std::max<std::int64_t>(start, 0);
  std::vector<IPv4Network> taken;
  for (const std::string& entry : used) {
    if (auto network = ParseIPv4CIDR(entry)) taken.push_back(*network);
  }
  for (std::int64_t i = 0; i < kThirdOctets; ++i) {
    const std::int64_t octet = (start % kThirdOctets + i) % kThirdOctets + 1;
    const IPv4Network candidate{(172u << 24) | (16u << 16) | (static_cast<std::uint32_t>(octet) << 8), 24};
    const bool collides =
        std::any_of(taken.begin(), taken.end(), [&](const IPv4Network& n) { return Overlap(n, candidate); });
    if (!collides) return "172.16." + std::to_string(octet) + ".1/24";
  }
  // Every 172.16.x.0/24 is taken: a network of the 10.99.0.0/16 range instead,
  // whose third octet stays a valid one.
  return "10.99." + std::to_string(start % 256) + ".1/24";
}

}  // namespace brenlo::generate
