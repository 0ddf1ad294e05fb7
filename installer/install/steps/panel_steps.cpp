// The panels behind the front door: wg-admin (WireGuard and uplinks), web-admin
// (client tunnel configurations) and server-admin (the VPN server). Each is built from
// the sources the installer carries and, on its first installation only, seeded with
// what the wizard configured.
#include <algorithm>
#include <string>

#include "install/steps/admin_platform.h"
#include "install/steps/admin_services.h"
#include "install/steps/bootstrap_files.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

// The module's common data with its own panel flag raised.
Result<Json> PanelData(const wizard::StateData& s, std::string_view module, bool PanelFlags::*own) {
  Result<Json> data = ModuleData(s, module);
  if (!data.ok()) return data;
  PanelFlags flags = PanelPresence(s);
  flags.*own = true;
  AddPanelFlags(*data, flags);
  return data;
}

Result<Json> WGAdminData(const wizard::StateData& s) {
  Result<Json> data = PanelData(s, "wg-admin", &PanelFlags::wg_admin);
  if (!data.ok()) return data;
  (*data)["PeersSeedJSON"] = BuildWGAdminPeerSeed(s.wireguard.peers);
  (*data)["SeedPeerCount"] = std::count_if(s.wireguard.peers.begin(), s.wireguard.peers.end(), IsSeededPeer);
  (*data)["BootstrapExternalJSON"] = BuildWebAdminBootstrapFiles(s.vpn.l3_uplinks, s.vpn.web_tunnels).wg_admin;
  return data;
}

// web-admin's install flags: its settings, raised by the uplinks and tunnels that need
// a runtime on this node (never cleared).
wizard::WebAdminConfig WebAdminInstallFlags(const wizard::StateData& s) {
  wizard::WebAdminConfig w = s.web_admin;
  for (const wizard::L3UplinkConfig& uplink : s.vpn.l3_uplinks) {
    if (!uplink.enabled) continue;
    if (uplink.type == "trojan_l3" || uplink.type == "vless_l3") w.install_xray = w.install_l3 = true;
    if (uplink.type == "hysteria_l3") w.install_hysteria = w.install_l3 = true;
  }
  for (const wizard::WebTunnelConfig& tunnel : s.vpn.web_tunnels) {
    if (tunnel.enabled && tunnel.type == "trojan_port_forward") w.install_xray = true;
  }
  return w;
}

Result<Json> WebAdminData(const wizard::StateData& s) {
  Result<Json> data = PanelData(s, "web-admin", &PanelFlags::web_admin);
  if (!data.ok()) return data;
  const wizard::WebAdminConfig w = WebAdminInstallFlags(s);
  Json& d = *data;
  d["InstallSSH"] = w.install_ssh;
  d["InstallHysteria"] = w.install_hysteria;
  d["InstallXray"] = w.install_xray;
  d["InstallStunnel"] = w.install_stunnel;
  d["InstallL3"] = w.install_l3;
  d["InstallOpenVPN"] = w.install_openvpn;
  d["InstallWGTools"] = w.install_wg_tools;
  d["BootstrapConfigsJSON"] = BuildWebAdminBootstrapFiles(s.vpn.l3_uplinks, s.vpn.web_tunnels).web_admin;
  return data;
}

Result<Json> ServerAdminData(const wizard::StateData& s) {
  return PanelData(s, "server-admin", &PanelFlags::server_admin);
}

Status StepWGAdmin(Runner& runner) { return RunWithStateData(runner, "wgadmin", WGAdminData); }
Status StepWebAdmin(Runner& runner) { return RunWithStateData(runner, "webadmin", WebAdminData); }
Status StepServerAdmin(Runner& runner) { return RunWithStateData(runner, "serveradmin", ServerAdminData); }

}  // namespace

void AddPanelSteps(StepOperations& operations) {
  operations["wgadmin"] = StepWGAdmin;
  operations["webadmin"] = StepWebAdmin;
  operations["serveradmin"] = StepServerAdmin;
}

}  // namespace brenlo::install::steps
