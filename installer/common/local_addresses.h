// The host's own IPv4 addresses, as the access banner, the installer's server
// certificate and the wizard's interface detection see them.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace brenlo {

// One IPv4 address on one interface.
struct InterfaceAddress {
  std::string name;  // interface name, e.g. "eth0"
  std::string ip;    // dotted quad
  int prefix = 0;    // prefix length of the address's network
};

// Every IPv4 address (IPv4-mapped IPv6 addresses count as IPv4) of the interfaces
// that are up and are not loopback interfaces, in the system's interface order and,
// within an interface, address order. An error when the system cannot list them.
Result<std::vector<InterfaceAddress>> InterfaceIPv4s();

// The dotted quads of InterfaceIPv4s without loopback addresses (127.0.0.0/8); empty
// when the list cannot be read.
std::vector<std::string> LocalIPv4s();

}  // namespace brenlo
