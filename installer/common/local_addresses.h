// The host's own IPv4 addresses, as the access banner and the installer's server
// certificate choose among them.
#pragma once

#include <string>
#include <vector>

namespace brenlo {

// The host's IPv4 addresses as dotted quads, in interface order and address order;
// interfaces that are down and loopback interfaces are skipped.
std::vector<std::string> LocalIPv4s();

}  // namespace brenlo
