// The ports the node's services need opened, as the firewall tool's "port[/proto][@src]"
// entries, and how they join the operator's own list without overriding it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wizard/state.h"

namespace brenlo::install::steps {

struct AllowedPortCatalogItem {
  std::string spec;     // "port[/proto][@src]"
  std::string service;  // short id: "wireguard", "admin-panels", ...
  std::string reason;   // why the installer opens it
};

// The entry's key: the text before the first "@", trimmed. "443/tcp@any" and
// "443/tcp@10.0.0.1" share the key "443/tcp"; "443" is another key.
std::string PortSpecKey(std::string_view spec);

// The ports of every selected service, in a fixed order. `installer_port` (0 for none)
// is the wizard's own port while it runs: a firewall started from the wizard must not
// cut the operator off from it and from the report.
std::vector<AllowedPortCatalogItem> ComputeAllowedPortCatalog(const wizard::StateData& state,
                                                              int64_t installer_port = 0);

// The operator's entries (trimmed, empty ones dropped, duplicates kept), then each
// catalog spec whose key no entry has yet.
std::vector<std::string> MergeAllowedPorts(const std::vector<std::string>& operator_ports,
                                           const std::vector<std::string>& catalog_specs);

// One "spec|service|origin|reason|readonly" entry per merged spec: the installer's form
// when a catalog item has its key, else the operator's.
std::vector<std::string> BuildAllowedPortMeta(const std::vector<std::string>& merged,
                                              const std::vector<AllowedPortCatalogItem>& catalog);

}  // namespace brenlo::install::steps
