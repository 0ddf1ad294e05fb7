// A look at the node itself, so that the wizard can pre-fill its network answers:
// the public IPv4 address, the interface of the default route, the IPv4 addresses of
// the interfaces, and a free private /24 for a new VPN. Stateless; `ip` and `curl`
// run as child processes without a shell.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"

namespace brenlo::generate {

// The programs and outside addresses detection uses; tests substitute stand-ins.
struct DetectTools {
  std::string ip = "ip";
  std::string curl = "curl";
  // Any public IPv4 address serves as the destination of the route query.
  std::string route_probe = "1.1.1.1";
  // A plain-text service that answers with the caller's address and nothing else.
  std::string echo_host = "api.ipify.org";
};

// The node's public IPv4 address: the source address of its route towards the
// internet, or, when that is missing or private (RFC 1918, 100.64.0.0/10,
// 169.254.0.0/16: the node sits behind NAT), the address-echo service's answer
// (within 5 seconds). A private source address is kept only when the service fails.
// Errors: "cannot detect public IP", "invalid IP from <host>: <answer>".
Result<std::string> DetectPublicIP(const DetectTools& tools = {});

// The interface of the default route ("dev" of `ip -4 route show default`).
// Errors: the command's failure, "cannot detect WAN interface".
Result<std::string> DetectWANIface(const DetectTools& tools = {});

// One IPv4 address on one interface.
struct NetworkInterface {
  std::string name;  // e.g. "eth0"
  std::string ip;    // dotted quad
  std::string cidr;  // the address with its prefix length, e.g. 203.0.113.5/24
};

// The IPv4 addresses of the interfaces that are up and not loopback, in interface
// and address order. An error when the system cannot list its interfaces.
Result<std::vector<NetworkInterface>> DetectInterfaces();

// The first 172.16.o.1/24 with o = ((start + i) mod 254) + 1 for i = 0..253 whose
// network overlaps none of the used networks (entries that are not CIDR texts are
// ignored); 10.99.S.1/24 with S = start mod 256 when all of them overlap. A
// negative start counts as 0.
std::string SuggestNetwork(const std::vector<std::string>& used, std::int64_t start);

}  // namespace brenlo::generate
