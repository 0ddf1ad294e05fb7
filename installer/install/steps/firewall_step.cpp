// The firewall step: the firewall-sync tool with the node's files written from the
// wizard (the ports every selected service needs merged into the operator's own list),
// and its panel behind /firewall/.
#include <string>
#include <vector>

#include "install/steps/admin_platform.h"
#include "install/steps/admin_services.h"
#include "install/steps/port_catalog.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

std::string Trimmed(std::string_view text) { return std::string(wizard::TrimSpace(text)); }

// The aliases the tool can read: a name that is not a variable name is left out.
Json Aliases(const wizard::FirewallSyncConfig& f) {
  Json out = Json::array();
  for (const wizard::FirewallIPAlias& alias : f.ip_aliases) {
    if (!RequireShellIdentifier("alias", alias.name)) continue;
    out.push_back(Json{{"name", alias.name}, {"ip", alias.ip}});
  }
  return out;
}

Json ForwardRules(const wizard::FirewallSyncConfig& f) {
  Json out = Json::array();
  for (const wizard::FirewallForwardRule& r : f.forward_rules) {
    out.push_back(Json{{"listen_ip", r.listen_ip},
                       {"listen_port", r.listen_port},
                       {"proto", r.proto},
                       {"forward_ip", r.forward_ip},
                       {"forward_port", r.forward_port},
                       {"fw", r.fw}});
  }
  return out;
}

// How SSH is opened when the tool turns UFW on for the first time.
Json SSHAccess(const wizard::UFWConfig& u) {
  return Json{{"open_ssh_to_world", u.open_ssh_to_world},
              {"auto_allow_current_ssh", u.auto_allow_current_ssh},
              {"ssh_allowed", Json(u.ssh_allowed)}};
}

Result<Json> FirewallData(const wizard::StateData& s) {
  PanelFlags flags = PanelPresence(s);
  flags.fw_admin = true;
  Result<Json> data = ModuleData(s, "firewall");
  if (!data.ok()) return data;
  AddPanelFlags(*data, flags);
  const wizard::FirewallSyncConfig& f = s.firewall;
  const std::vector<AllowedPortCatalogItem> catalog = ComputeAllowedPortCatalog(s, s.installer_port);
  std::vector<std::string> catalog_specs;
  for (const AllowedPortCatalogItem& item : catalog) catalog_specs.push_back(item.spec);
  const std::vector<std::string> merged = MergeAllowedPorts(f.allowed_ports, catalog_specs);
  // The node's own interface and address when the firewall section leaves them out.
  const std::string wan_iface = Trimmed(f.wan_iface).empty() ? Trimmed(s.system.wan_iface) : Trimmed(f.wan_iface);
  const std::string wan_ip = Trimmed(f.wan_ip).empty() ? Trimmed(s.system.public_ip) : Trimmed(f.wan_ip);
  Json& d = *data;
  d["WanIface"] = wan_iface;
  d["WanIP"] = wan_ip;
  d["Aliases"] = Aliases(f);
  d["AllowedIPs"] = Json(f.allowed_ips);
  d["AllowedPorts"] = Json(merged);
  d["AllowedPortMeta"] = Json(BuildAllowedPortMeta(merged, catalog));
  d["ForwardRules"] = ForwardRules(f);
  d["RestoreIPForward"] = f.restore_ip_forward;
  d["ufw"] = SSHAccess(s.ufw);
  return data;
}

Status StepFirewallSync(Runner& runner) { return RunWithStateData(runner, "firewall", FirewallData); }

}  // namespace

void AddFirewallStep(StepOperations& operations) { operations["firewall"] = StepFirewallSync; }

}  // namespace brenlo::install::steps
