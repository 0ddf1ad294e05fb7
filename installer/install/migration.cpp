/*
 * Copies answers from the unified sections (profile, main, vpn) into the per-service sections. It
 * uses two rules: fill copies only into an empty target, and setIf only raises flags, so neither
 * ever clears a value. The VPN sections are the exception: when a unified answer holds a value,
 * the whole target section is overwritten. The order of the steps matters, because
 * migrateAccessAndNames fills cluster.peer_ips before migrateCluster may replace the cluster
 * section and restore those peers.
 */
#include "install/migration.h"

#include <cstdint>
#include <string>

namespace brenlo::install {
namespace {

using wizard::List;
using wizard::StateData;

// "Fill": copy when the source holds something and the target holds nothing.
void fill(std::string& target, const std::string& source) {
  if (!source.empty() && target.empty()) target = source;
}

template <class T>
void fill(List<T>& target, const List<T>& source) {
  // Lists follow the same rule: a non-empty target list is kept whole and is never merged with the
  // source.
  if (!source.empty() && target.empty()) target = source;
}

// "Set": only ever switches a flag on.
void setIf(bool& target, bool condition) {
  if (condition) target = true;
}

void migrateProfile(StateData& s) {
  const auto& p = s.profile;
  if (p.wg_admin) {
    s.components.wg_admin = true;
    // wg-admin alone manages a plain WireGuard server.
    setIf(s.vpn_components.wireguard, !p.server_admin && !p.enable_vpn);
  }
  setIf(s.components.web_admin, p.web_admin);
  // Either profile switch selects both the server admin and the VPN server components.
  if (p.server_admin || p.enable_vpn) {
    s.components.server_admin = true;
    s.components.vpn_server = true;
  }
}

void migrateNode(StateData& s) {
  const auto& node = s.main.node;
  fill(s.system.hostname, node.hostname);
  fill(s.system.timezone, node.timezone);
  fill(s.system.public_ip, node.public_ip);
  fill(s.system.wan_iface, node.wan_iface);

  const auto& netplan = node.netplan;
  // The hostname and the other fields above are filled whatever the netplan switch says. Without
  // the switch, the netplan fields are left untouched.
  if (!netplan.enabled) return;
  s.system.netplan_enabled = true;
  // The netplan answers overwrite whatever the older pages left.
  if (!netplan.iface.empty()) s.system.netplan_iface = netplan.iface;
  if (!netplan.mac.empty()) s.system.netplan_mac = netplan.mac;
  if (!netplan.address.empty()) s.system.netplan_address = netplan.address;
  if (!netplan.gateway.empty()) s.system.netplan_gateway = netplan.gateway;
  if (!netplan.dns.empty()) s.system.netplan_dns = netplan.dns;
}

void migrateAccessAndNames(StateData& s) {
  const auto& access = s.main.access;
  fill(s.ufw.ssh_allowed, access.ssh_allowed);
  fill(s.ufw.vpn_allowed, access.vpn_allowed);
  setIf(s.ufw.open_ssh_to_world, access.open_ssh_to_world);
  setIf(s.ufw.disable_ipv6, access.disable_ipv6);
  fill(s.cluster.peer_ips, access.peer_ips);

  fill(s.primary_name, s.main.domain.primary_fqdn);
  fill(s.direct_names, s.main.domain.direct_names);
}

void migratePanelsFrontDoor(StateData& s) {
  const auto& panels = s.main.panels;
  auto& admin = s.admin_services;
  fill(admin.domain, panels.domain);
  // A port of 0 counts as unset on both sides.
  if (panels.https_port > 0 && admin.port == 0) admin.port = panels.https_port;
  fill(admin.tls_mode, panels.tls_mode);
  fill(admin.cert_id, panels.cert_id);

  const auto& tls = s.main.tls;
  // Provider, credentials and challenge belong together: move all three or none.
  if (!tls.dns_provider.empty() && admin.dns_provider.empty()) {
    admin.dns_provider = tls.dns_provider;
    admin.dns_creds = tls.dns_creds;
    admin.challenge = tls.challenge;
  }
  fill(admin.certbot_email, tls.email);
}

void migrateCluster(StateData& s) {
  const auto& ha = s.main.ha;
  auto& cluster = s.cluster;
  // A role chosen on the older pages (other than standalone) wins over the unified one.
  if (ha.role.empty() || !(cluster.role.empty() || cluster.role == "standalone")) return;
  // Every member moves, empty ones included, except an empty peer list.
  std::string peer_ips = std::move(cluster.peer_ips);
  cluster = ha;
  if (cluster.peer_ips.empty()) cluster.peer_ips = std::move(peer_ips);
}

void migrateFirewallAndServices(StateData& s) {
  const auto& fw = s.main.firewall;
  // The WAN address moves only together with its interface, and only when no interface was chosen
  // before.
  if (!fw.wan_iface.empty() && s.firewall.wan_iface.empty()) {
    s.firewall.wan_iface = fw.wan_iface;
    s.firewall.wan_ip = fw.wan_ip;
  }
  fill(s.firewall.allowed_ports, fw.allowed_ports);
  fill(s.firewall.ip_aliases, fw.ip_aliases);
  fill(s.firewall.forward_rules, fw.forward_rules);

  const auto& services = s.main.services;
  setIf(s.vpn_components.dns, services.dnscrypt);
  setIf(s.vpn_components.mtproxy, services.mtproxy);
  setIf(s.components.zabbix, services.zabbix_agent);
  setIf(s.components.zabbix_proxy, services.zabbix_proxy);
}

wizard::OpenVPNConfig openVPNFromListener(const wizard::OpenVPNUnifiedConfig& unified,
                                          const wizard::OpenVPNListener& listener) {
  wizard::OpenVPNConfig out;
  out.port = listener.port;
  out.proto = listener.proto;
  out.device = listener.device;
  out.tun_iface = listener.tun_iface;
  out.network = listener.network;
  out.netmask = listener.netmask;
  const auto& pki = unified.pki;
  out.ca_cert = pki.ca_cert;
  out.ca_key = pki.ca_key;
  out.server_cert = pki.server_cert;
  out.server_key = pki.server_key;
  out.dh_params = pki.dh_params;
  out.tls_auth_key = pki.tls_auth_key;
  out.ccd_users = unified.users;
  return out;
}

void migrateOpenVPN(StateData& s) {
  const auto& unified = s.vpn.openvpn;
  if (!unified.enabled) return;
  // The listener's position, not its protocol, picks the section: the first is the
  // TCP server, the second the UDP server.
  struct Target {
    wizard::OpenVPNConfig& section;
    bool& selected;
  };
  Target targets[] = {{s.openvpn_tcp, s.vpn_components.openvpn_tcp},
                      {s.openvpn_udp, s.vpn_components.openvpn_udp}};
  // Listeners beyond the second are ignored. A missing or disabled listener leaves its section and
  // selection as they were.
  for (size_t i = 0; i < std::size(targets) && i < unified.listeners.size(); ++i) {
    if (!unified.listeners[i].enabled) continue;
    // The whole section is replaced, not filled. Both listeners share the unified PKI and user
    // list.
    targets[i].section = openVPNFromListener(unified, unified.listeners[i]);
    targets[i].selected = true;
  }
}

void migrateVPN(StateData& s) {
  auto& vpn = s.vpn;
  auto& selected = s.vpn_components;
  setIf(s.components.vpn_server, vpn.enabled);
  // A protocol counts as chosen when its unified answer carries a port, listen address or enabled
  // flag. Its whole section is then copied over the older one.
  if (vpn.wireguard.listen_port > 0) {
    selected.wireguard = true;
    s.wireguard = vpn.wireguard;
  }
  migrateOpenVPN(s);
  if (!vpn.hysteria.listen.empty()) {
    selected.hysteria = true;
    s.hysteria = vpn.hysteria;
  }
  if (vpn.xray.listen_port > 0 || vpn.xray.public_port > 0) {
    selected.xray = true;
    s.xray = vpn.xray;
  }
  if (vpn.trojan.enabled || vpn.trojan.public_port > 0) {
    selected.trojan = true;
    s.trojan = vpn.trojan;
  }
  if (vpn.stunnel.accept_port > 0) {
    selected.stunnel = true;
    s.stunnel = vpn.stunnel;
  }
}

void migratePanels(StateData& s) {
  const auto& panels = s.main.panels;
  setIf(s.components.wg_admin, panels.wg_admin);
  setIf(s.components.web_admin, panels.web_admin);
  setIf(s.components.server_admin, panels.server_admin);
  // The firewall component is already switched on by the entry point, so this line can only
  // confirm it.
  setIf(s.components.firewall, panels.firewall_admin || panels.nginx_enabled);
}

}  // namespace

void migrateToLegacyLocked(StateData& state) {
  // The firewall module is part of every installation.
  state.components.firewall = true;
  migrateProfile(state);
  migrateNode(state);
  migrateAccessAndNames(state);
  migratePanelsFrontDoor(state);
  migrateCluster(state);
  migrateFirewallAndServices(state);
  migrateVPN(state);
  migratePanels(state);
}

}  // namespace brenlo::install
