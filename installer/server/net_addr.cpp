#include "server/net_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace brenlo::server {

Result<HostPort> SplitHostPort(std::string_view address) {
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

std::vector<NetInterface> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<unsigned, NetInterface> by_index;
  for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    const unsigned index = if_nametoindex(it->ifa_name);
    NetInterface& entry = by_index[index];
    entry.name = it->ifa_name;
    entry.up = (it->ifa_flags & IFF_UP) != 0;
    entry.loopback = (it->ifa_flags & IFF_LOOPBACK) != 0;
    if (it->ifa_addr == nullptr) continue;
    IPAddress ip;
    if (it->ifa_addr->sa_family == AF_INET) {
      ip.family = 4;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, 4);
    } else if (it->ifa_addr->sa_family == AF_INET6) {
      ip.family = 6;
      std::memcpy(ip.bytes.data(), &reinterpret_cast<sockaddr_in6*>(it->ifa_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    entry.addresses.push_back(ip);
  }
  freeifaddrs(list);
  std::vector<NetInterface> out;
  for (auto& [index, entry] : by_index) out.push_back(std::move(entry));
  return out;
}

IPAddress CertificateIP(std::string_view listen_addr, const InterfaceLister& interfaces) {
  std::optional<IPAddress> ip;
  if (Result<HostPort> parts = SplitHostPort(listen_addr)) ip = ParseIP(parts->host);
  if (ip && !(ip->family == 4 && ip->bytes[0] == 0 && ip->bytes[1] == 0 && ip->bytes[2] == 0 &&
              ip->bytes[3] == 0)) {
    return *ip;
  }
  for (const NetInterface& candidate : interfaces()) {
    if (!candidate.up || candidate.loopback) continue;
    auto v4 = std::find_if(candidate.addresses.begin(), candidate.addresses.end(),
                           [](const IPAddress& a) { return a.family == 4; });
    if (v4 != candidate.addresses.end()) return *v4;
  }
  return *ParseIP("127.0.0.1");
}

}  // namespace brenlo::server
