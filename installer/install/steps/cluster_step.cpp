// The cluster step: the cluster agent built and run as a service, the node made the
// primary or joined to one as a replica, every installed panel wired to the agent, and
// the agent's port opened to the other nodes only.
#include <algorithm>
#include <string>
#include <vector>

#include "install/net_text.h"
#include "install/steps/admin_platform.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

std::string Trimmed(std::string_view text) { return std::string(wizard::TrimSpace(text)); }

struct Wiring {
  std::string services;  // "name=url" pairs joined by ","
  std::vector<std::string> units;
};

// The panels the agent keeps in sync, and the units that learn of the agent.
Wiring PanelWiring(const wizard::StateData& s) {
  Wiring w;
  w.units.push_back("main-admin.service");
  auto add = [&](std::string_view name, std::string_view module, std::string_view unit) {
    if (!w.services.empty()) w.services += ",";
    w.services += std::string(name) + "=http://" + PlatformListenAddr(module);
    w.units.emplace_back(unit);
  };
  if (s.components.web_admin) add("web-admin", "web-admin", "web-admin.service");
  if (s.components.wg_admin) add("wg-admin", "wg-admin", "wg-admin.service");
  add("firewall-sync", "firewall", "fwadmin.service");
  if (s.components.vpn_server || s.components.server_admin) add("server-admin", "server-admin", "server-admin.service");
  return w;
}

// The other nodes; a replica's primary among them.
std::vector<std::string> PeerIPs(const wizard::ClusterConfig& c, std::string_view role) {
  std::vector<std::string> peers = splitList(c.peer_ips);
  if (role == "replica") {
    const std::string primary = hostOnly(c.primary_addr);
    if (!primary.empty() && std::find(peers.begin(), peers.end(), primary) == peers.end()) peers.push_back(primary);
  }
  return peers;
}

Result<Json> ClusterData(const wizard::StateData& s) {
  const wizard::ClusterConfig& c = s.cluster;
  const std::string role = wizard::LowerAscii(wizard::TrimSpace(c.role));
  const Wiring wiring = PanelWiring(s);
  return Json{{"Role", role},
              {"NodeName", c.node_name},
              {"Advertise", addrWithPort(c.advertise)},
              {"PrimaryAddr", addrWithPort(c.primary_addr)},
              {"Bundle", c.bundle},
              {"Services", wiring.services},
              {"Units", Json(wiring.units)},
              {"PeerIPs", Json(PeerIPs(c, role))},
              {"Priority", c.priority},
              {"PublicIP", Trimmed(c.public_ip)},
              {"DNSFailover", c.dns_failover},
              {"DNSProvider", Trimmed(c.dns_provider).empty() ? std::string("regru") : c.dns_provider},
              {"DNSZone", Trimmed(c.dns_zone)},
              {"DNSRecord", Trimmed(c.dns_record)},
              {"RegruLogin", Trimmed(c.regru_login)},
              {"RegruPassword", c.regru_password}};
}

Status StepClusterAgent(Runner& runner) { return RunWithStateData(runner, "cluster", ClusterData); }

}  // namespace

void AddClusterStep(StepOperations& operations) { operations["cluster"] = StepClusterAgent; }

}  // namespace brenlo::install::steps
