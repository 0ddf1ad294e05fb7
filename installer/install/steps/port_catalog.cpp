/*
 * Builds the firewall's allow entries, "port/proto@sources", for each service selected in the
 * state. It then joins them with the operator's own list and labels every resulting entry. The
 * intended flow is ComputeAllowedPortCatalog, then MergeAllowedPorts with the catalog's specs,
 * then BuildAllowedPortMeta with the merged list and the same catalog. Entries are matched by
 * their key, the text before "@", so an operator entry for a port and protocol keeps the
 * installer's entry for it out.
 */
#include "install/steps/port_catalog.h"

#include <map>
#include <set>

#include "install/net_text.h"
#include "install/steps/admin_platform.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

// Ports used when the service's record has 0.
constexpr int64_t kXrayDefaultPublicPort = 8443;
constexpr int64_t kTrojanDefaultPublicPort = 9444;
constexpr int64_t kStunnelDefaultAcceptPort = 4433;
constexpr int64_t kClusterPort = 7443;

// Only the joined result is trimmed, not each part: {" a", "b "} with "," gives "a,b", while {"a
// ", "b"} gives "a ,b". An empty list gives "".
std::string JoinTrimmed(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return std::string(wizard::TrimSpace(out));
}

// "@any" for an empty list of sources, else "@" and the list.
std::string SourceSuffix(const std::string& sources) { return sources.empty() ? "@any" : "@" + sources; }

// Example: Spec(51820, "udp", "@any") gives "51820/udp@any".
std::string Spec(int64_t port, std::string_view proto, const std::string& suffix) {
  return std::to_string(port) + "/" + std::string(proto) + suffix;
}

}  // namespace

std::string PortSpecKey(std::string_view spec) {
  // Without '@' the whole trimmed text is the key.
  return std::string(wizard::TrimSpace(spec.substr(0, spec.find('@'))));
}

std::vector<AllowedPortCatalogItem> ComputeAllowedPortCatalog(const wizard::StateData& s, int64_t installer_port) {
  const std::string vpn = SourceSuffix(JoinTrimmed(s.ufw.vpn_allowed, ","));
  // WireGuard falls back to the VPN source list when it has no list of its own.
  const std::string wg = SourceSuffix(s.ufw.wg_allowed.empty() ? JoinTrimmed(s.ufw.vpn_allowed, ",")
                                                               : JoinTrimmed(s.ufw.wg_allowed, ","));
  const auto& v = s.vpn_components;
  const auto& c = s.components;
  std::vector<AllowedPortCatalogItem> items;
  if (v.wireguard) items.push_back({Spec(s.wireguard.listen_port, "udp", wg), "wireguard", "WireGuard listen port"});
  if (v.openvpn_tcp) {
    items.push_back({Spec(s.openvpn_tcp.port, "tcp", vpn), "openvpn-tcp", "OpenVPN TCP listen port"});
  }
  if (v.openvpn_udp) {
    items.push_back({Spec(s.openvpn_udp.port, "udp", vpn), "openvpn-udp", "OpenVPN UDP listen port"});
  }
  // Hysteria's entry is always 443/udp, whatever its record says.
  if (v.hysteria) items.push_back({Spec(443, "udp", vpn), "hysteria", "Hysteria UDP ingress"});
  if (v.xray) {
    const int64_t p = s.xray.public_port != 0 ? s.xray.public_port : kXrayDefaultPublicPort;
    items.push_back({Spec(p, "tcp", vpn), "xray", "Xray public TCP ingress"});
    // With the default 8443, these are 8443/tcp, 8445/udp and 8446/udp.
    items.push_back({Spec(p + 2, "udp", vpn), "xray-h3", "Xray HTTP/3 UDP ingress"});
    items.push_back({Spec(p + 3, "udp", vpn), "tuic", "TUIC UDP ingress"});
  }
  if (v.trojan) {
    const int64_t p = s.trojan.public_port != 0 ? s.trojan.public_port : kTrojanDefaultPublicPort;
    items.push_back({Spec(p, "tcp", vpn), "trojan", "Trojan public TCP ingress"});
  }
  if (v.stunnel) {
    const int64_t p = s.stunnel.accept_port != 0 ? s.stunnel.accept_port : kStunnelDefaultAcceptPort;
    items.push_back({Spec(p, "tcp", vpn), "stunnel", "Stunnel accept port"});
  }
  if (c.wg_admin || c.web_admin || c.firewall || c.server_admin) {
    // Admin panels share one entry open to any source.
    items.push_back({Spec(AdminPort(s), "tcp", "@any"), "admin-panels", "Shared HTTPS entrypoint for admin panels"});
  }
  const std::string role = wizard::LowerAscii(wizard::TrimSpace(s.cluster.role));
  const std::string peers = JoinTrimmed(splitList(s.cluster.peer_ips), ",");
  // The cluster port is opened only for a primary or replica with at least one peer, and only to
  // those peers.
  if ((role == "primary" || role == "replica") && !peers.empty()) {
    items.push_back({Spec(kClusterPort, "tcp", "@" + peers), "cluster", "Cluster mTLS between nodes"});
  }
  if (installer_port > 0) {
    // From where SSH may come, as the base firewall opens the wizard's port.
    items.push_back({Spec(installer_port, "tcp", SourceSuffix(JoinTrimmed(s.ufw.ssh_allowed, ","))),
                     "brenlo-installer", "Installer web UI while the installation runs"});
  }
  return items;
}

std::vector<std::string> MergeAllowedPorts(const std::vector<std::string>& operator_ports,
                                           const std::vector<std::string>& catalog_specs) {
  std::vector<std::string> merged;
  std::set<std::string> keys;
  // Operator entries keep their order and duplicates. Each records its key so catalog entries can
  // be checked against it.
  for (const std::string& entry : operator_ports) {
    const std::string spec(wizard::TrimSpace(entry));
    if (spec.empty()) continue;
    merged.push_back(spec);
    keys.insert(PortSpecKey(spec));
  }
  for (const std::string& entry : catalog_specs) {
    const std::string spec(wizard::TrimSpace(entry));
    if (spec.empty() || keys.contains(PortSpecKey(spec))) continue;
    merged.push_back(spec);
    keys.insert(PortSpecKey(spec));
  }
  return merged;
}

std::vector<std::string> BuildAllowedPortMeta(const std::vector<std::string>& merged,
                                              const std::vector<AllowedPortCatalogItem>& catalog) {
  std::map<std::string, const AllowedPortCatalogItem*> by_key;
  // A later catalog item with the same key replaces an earlier one. The pointers stay valid while
  // `catalog` lives.
  for (const AllowedPortCatalogItem& item : catalog) by_key[PortSpecKey(item.spec)] = &item;
  std::vector<std::string> meta;
  for (const std::string& spec : merged) {
    const auto found = by_key.find(PortSpecKey(spec));
    if (found != by_key.end()) {
      // Any merged entry whose key is in the catalog, even an operator's, gets the installer form:
      // "51820/udp@any|wireguard|installer|WireGuard listen port|true".
      meta.push_back(spec + "|" + found->second->service + "|installer|" + found->second->reason + "|true");
    } else {
      meta.push_back(spec + "|manual|manual|Пользовательское правило|false");
    }
  }
  return meta;
}

}  // namespace brenlo::install::steps
