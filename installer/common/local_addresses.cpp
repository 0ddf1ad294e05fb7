/*
 * Lists the IPv4 addresses of the machine's up, non-loopback interfaces. InterfaceIPv4s matches
 * getifaddrs entries to if_nameindex so that results follow interface index order. It converts
 * IPv4-mapped IPv6 entries to IPv4 and derives each prefix from the set bits of the netmask.
 * LocalIPv4s reduces this to address texts, dropping 127.x addresses and giving an empty list on
 * any failure.
 */
#include "common/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace brenlo {
namespace {

int MaskBits(const unsigned char* bytes, size_t size) {
  int bits = 0;
  for (size_t i = 0; i < size; ++i) bits += std::popcount(static_cast<unsigned>(bytes[i]));
  return bits;
}

// The IPv4 form of an IPv4 address or of an IPv4-mapped IPv6 address, with the
// prefix of its netmask; nothing for every other address.
std::optional<std::pair<in_addr, int>> IPv4Of(const ifaddrs& entry) {
  const sockaddr* addr = entry.ifa_addr;
  const sockaddr* mask = entry.ifa_netmask;
  if (addr->sa_family == AF_INET) {
    // A missing netmask is treated as a single host, /32.
    const int prefix = mask == nullptr ? 32
                                       : MaskBits(reinterpret_cast<const unsigned char*>(
                                                      &reinterpret_cast<const sockaddr_in*>(mask)->sin_addr),
                                                  4);
    return std::pair{reinterpret_cast<const sockaddr_in*>(addr)->sin_addr, prefix};
  }
  if (addr->sa_family != AF_INET6) return std::nullopt;
  const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return std::nullopt;
  in_addr v4{};
  std::memcpy(&v4, &v6.s6_addr[12], 4);
  int prefix = 32;
  if (mask != nullptr) {
    // The first 96 mask bits cover the mapping prefix, so a mapped mask of 120 bits leaves 24; max
    // keeps a shorter mask from going negative.
    prefix = std::max(0, MaskBits(reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr.s6_addr, 16) - 96);
  }
  return std::pair{v4, prefix};
}

}  // namespace

Result<std::vector<InterfaceAddress>> InterfaceIPv4s() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return Error{std::string("getifaddrs: ") + std::strerror(errno)};
  // Both lists are held by unique_ptr, so every return frees them.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);
  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return Error{std::string("if_nameindex: ") + std::strerror(errno)};
  std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> order(names, if_freenameindex);

  // The outer loop below stops at the terminating entry of if_nameindex, whose index is 0.
  std::vector<InterfaceAddress> out;
  // Interfaces in the system's order (by index), each with its addresses in order.
  for (auto* iface = names; iface->if_index != 0; ++iface) {
    for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      // An entry may have no address, so it is skipped before IPv4Of dereferences ifa_addr; the
      // name comparison gives each interface only its own entries.
      if (a->ifa_addr == nullptr || std::strcmp(a->ifa_name, iface->if_name) != 0) continue;
      if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      const auto v4 = IPv4Of(*a);
      if (!v4) continue;
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &v4->first, text, sizeof text);
      out.push_back({iface->if_name, text, v4->second});
    }
  }
  return out;
}

std::vector<std::string> LocalIPv4s() {
  std::vector<std::string> out;
  Result<std::vector<InterfaceAddress>> all = InterfaceIPv4s();
  // A lookup failure yields an empty list rather than an error.
  if (!all) return out;
  for (InterfaceAddress& address : *all) {
    if (!address.ip.starts_with("127.")) out.push_back(std::move(address.ip));
  }
  return out;
}

}  // namespace brenlo
