#include "common/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace brenlo {
namespace {

// The dotted quad of an IPv4 address or of an IPv4-mapped IPv6 address; "" otherwise
// and for loopback addresses.
std::string IPv4Text(const sockaddr* addr) {
  in_addr v4{};
  if (addr->sa_family == AF_INET) {
    v4 = reinterpret_cast<const sockaddr_in*>(addr)->sin_addr;
  } else if (addr->sa_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(addr)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return "";
    std::memcpy(&v4, &v6.s6_addr[12], 4);
  } else {
    return "";
  }
  if ((ntohl(v4.s_addr) >> 24) == 127) return "";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v4, text, sizeof text);
  return text;
}

}  // namespace

std::vector<std::string> LocalIPv4s() {
  std::vector<std::string> out;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, freeifaddrs);

  struct if_nameindex* names = if_nameindex();
  if (names == nullptr) return out;
  std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> order(names, if_freenameindex);
  // Interfaces in the system's order (by index), each with its addresses in order.
  for (auto* iface = names; iface->if_index != 0; ++iface) {
    for (ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || std::strcmp(a->ifa_name, iface->if_name) != 0) continue;
      if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
      if (std::string ip = IPv4Text(a->ifa_addr); !ip.empty()) out.push_back(std::move(ip));
    }
  }
  return out;
}

}  // namespace brenlo
