/*
 * Turns one wizard screen's JSON payload into changes to StateData. ApplyStepLocked looks the step
 * name up in StepTable. Plain entries decode the payload over a single section. The other entries
 * decode it over a section, or into a fresh payload record, and then copy chosen fields into the
 * sections that depend on them. ApplyAndRecordStep runs the step under the state's write lock, and
 * on success marks it completed and makes it the current step under a second write lock.
 */
#include "wizard/apply_step.h"

#include <functional>
#include <map>

#include "wizard/generated_fields.h"
#include "wizard/text.h"

namespace brenlo::wizard {
namespace {

// Payloads that are decoded into a fresh record rather than over a section.
struct NamesPayload {
  std::string primary_name;
  List<std::string> direct_names;
  // Pairs each JSON key with the member it decodes into; the other payload records follow the same
  // pattern.
  static constexpr auto JsonFields() {
    using R = NamesPayload;
    return std::tuple{Field("primary_name", &R::primary_name), Field("direct_names", &R::direct_names)};
  }
};

// Used by the "admin_users" step, which replaces the group and the whole admin list.
struct AdminUsersPayload {
  std::string admin_group;
  List<AdminWebUser> admin_web_users;
  static constexpr auto JsonFields() {
    using R = AdminUsersPayload;
    return std::tuple{Field("admin_group", &R::admin_group), Field("admin_web_users", &R::admin_web_users)};
  }
};

// Shared by the "vpn_l3" and "vpn_tunnels" steps; because the record starts fresh, a list missing
// from the payload replaces the stored one with the record's default.
struct TunnelsPayload {
  List<L3UplinkConfig> l3_uplinks;
  List<WebTunnelConfig> web_tunnels;
  static constexpr auto JsonFields() {
    using R = TunnelsPayload;
    return std::tuple{Field("l3_uplinks", &R::l3_uplinks), Field("web_tunnels", &R::web_tunnels)};
  }
};

// Decoded fresh, so the node, access and HA sections are each replaced as a whole, not merged.
struct MainIdentityPayload {
  MainNodeConfig node;
  MainAccessConfig access;
  MainHAConfig ha;
  static constexpr auto JsonFields() {
    using R = MainIdentityPayload;
    return std::tuple{Field("node", &R::node), Field("access", &R::access), Field("ha", &R::ha)};
  }
};

// Gathers the sections of the main services screen; each one replaces its stored counterpart as a
// whole.
struct MainServicesPayload {
  MainServicesConfig services;
  MainPanelsConfig panels;
  MainFirewallConfig firewall;
  MainHAConfig ha;
  ZabbixConfig zabbix;
  ZabbixProxyConfig zabbix_proxy;
  MTProxyConfig mtproxy;
  DNSConfig dns;
  static constexpr auto JsonFields() {
    using R = MainServicesPayload;
    return std::tuple{Field("services", &R::services), Field("panels", &R::panels),
                      Field("firewall", &R::firewall), Field("ha", &R::ha),
                      Field("zabbix", &R::zabbix),     Field("zabbix_proxy", &R::zabbix_proxy),
                      Field("mtproxy", &R::mtproxy),   Field("dns", &R::dns)};
  }
};

struct MainDomainTLSPayload {
  MainDomainConfig domain;
  MainTLSConfig tls;
  MainPanelsConfig panels;
  static constexpr auto JsonFields() {
    using R = MainDomainTLSPayload;
    return std::tuple{Field("domain", &R::domain), Field("tls", &R::tls), Field("panels", &R::panels)};
  }
};

// Decodes the payload over `target`; a missing payload is an error like empty input.
template <class T>
Status DecodeOver(const std::optional<Json>& data, T& target) {
  // A missing payload gets the same message as empty input, so an absent "data" key reads like an
  // empty body.
  if (!data) return Error{"json: unexpected end of JSON input"};
  return MergeJson(*data, target);
}

template <class T>
Result<T> DecodeFresh(const std::optional<Json>& data) {
  // Starting from a default-constructed record means fields absent from the payload come out with
  // their defaults instead of keeping the stored values.
  T payload;
  if (Status s = DecodeOver(data, payload); !s) return s.AsError();
  return payload;
}

// Example: {" a ", "", "  ", "b"} becomes {"a", "b"}; the result is marked present even when every
// name is blank.
List<std::string> TrimmedNames(const List<std::string>& names) {
  List<std::string> out;
  out.MarkPresent();
  for (const auto& name : names) {
    if (auto t = TrimSpace(name); !t.empty()) out.emplace_back(t);
  }
  return out;
}

void SetNames(StateData& s, std::string_view primary, const List<std::string>& direct) {
  s.primary_name = TrimSpace(primary);
  s.direct_names = TrimmedNames(direct);
}

// The panels' front door settings that only overwrite when they are given.
void CopyGivenFrontDoor(AdminServicesConfig& a, const MainPanelsConfig& panels) {
  // Example: an empty domain or empty TLS mode, or a port of 0, keeps the stored value; a port of
  // 8443 overwrites it.
  if (!panels.domain.empty()) a.domain = panels.domain;
  if (panels.https_port > 0) a.port = panels.https_port;
  if (!panels.tls_mode.empty()) a.tls_mode = panels.tls_mode;
}

void CopyClusterFromHA(ClusterConfig& cluster, const MainHAConfig& ha) {
  // Role, peer IPs and public IP are not copied here; each caller sets them in its own order.
  cluster.node_name = ha.node_name;
  cluster.advertise = ha.advertise;
  cluster.primary_addr = ha.primary_addr;
  cluster.bundle = ha.bundle;
  cluster.priority = ha.priority;
  cluster.dns_failover = ha.dns_failover;
  cluster.dns_provider = ha.dns_provider;
  cluster.dns_zone = ha.dns_zone;
  cluster.dns_record = ha.dns_record;
  cluster.regru_login = ha.regru_login;
  cluster.regru_password = ha.regru_password;
}

Status ApplyProfile(StateData& s, const std::optional<Json>& data) {
  if (Status st = DecodeOver(data, s.profile); !st) return st;
  const ProfileConfig& p = s.profile;
  // Example: with server_admin and enable_vpn both false and wg_admin true, vpn_server is false,
  // so vpn_components.wireguard becomes true; when vpn_server is true, wireguard keeps its stored
  // value.
  s.components.wg_admin = p.wg_admin;
  s.components.web_admin = p.web_admin;
  s.components.server_admin = p.server_admin;
  s.components.vpn_server = p.server_admin || p.enable_vpn;
  // The firewall component and the main, firewall and nginx panels are switched on whatever the
  // profile says.
  s.components.firewall = true;
  if (!s.components.vpn_server) s.vpn_components.wireguard = p.wg_admin;
  s.main.panels.main_admin = true;
  s.main.panels.firewall_admin = true;
  s.main.panels.wg_admin = p.wg_admin;
  s.main.panels.web_admin = p.web_admin;
  s.main.panels.server_admin = p.server_admin;
  s.main.panels.nginx_enabled = true;
  return Status::Ok();
}

Status ApplyMainIdentity(StateData& s, const std::optional<Json>& data) {
  Result<MainIdentityPayload> payload = DecodeFresh<MainIdentityPayload>(data);
  if (!payload) return payload.AsError();
  const auto& [node, access, ha] = *payload;
  s.main.node = node;
  s.main.access = access;
  s.main.ha = ha;

  // The node's fields are mirrored into the system, ufw and cluster sections, which this step
  // overwrites field by field.
  s.system.hostname = node.hostname;
  s.system.timezone = node.timezone;
  s.system.public_ip = node.public_ip;
  s.system.wan_iface = node.wan_iface;
  s.system.netplan_enabled = node.netplan.enabled;
  s.system.netplan_iface = node.netplan.iface;
  s.system.netplan_mac = node.netplan.mac;
  s.system.netplan_address = node.netplan.address;
  s.system.netplan_gateway = node.netplan.gateway;
  s.system.netplan_dns = node.netplan.dns;

  s.ufw.ssh_allowed = access.ssh_allowed;
  s.ufw.vpn_allowed = access.vpn_allowed;
  s.ufw.auto_allow_current_ssh = access.auto_allow_ssh;
  s.ufw.open_ssh_to_world = access.open_ssh_to_world;
  s.ufw.disable_ipv6 = access.disable_ipv6;

  s.cluster.role = node.role;
  s.cluster.public_ip = node.public_ip;
  // Peer IPs and public IP are first taken from access and node; the HA values then win only when
  // non-empty. Example: access lists {a} and ha lists none, so {a} stays.
  s.cluster.peer_ips = access.peer_ips;
  CopyClusterFromHA(s.cluster, ha);
  if (!ha.peer_ips.empty()) s.cluster.peer_ips = ha.peer_ips;
  if (!ha.public_ip.empty()) s.cluster.public_ip = ha.public_ip;
  // Set after the HA section is stored, so main.ha always carries the node's role, not the
  // payload's.
  s.main.ha.role = node.role;
  return Status::Ok();
}

Status ApplyMainUsers(StateData& s, const std::optional<Json>& data) {
  // The users section is decoded in place, then the admin web-user list is rebuilt from scratch.
  if (Status st = DecodeOver(data, s.users); !st) return st;
  List<AdminWebUser> admins;
  admins.MarkPresent();
  for (const auto& user : s.users) {
    // Only users flagged use_for_services become web admins. Example: users u1 (flagged) and u2
    // (not) give an admin list holding just u1's name and password.
    if (user.use_for_services) admins.push_back({user.username, user.password});
  }
  s.admin_web_users = std::move(admins);
  return Status::Ok();
}

Status ApplyAdminUsers(StateData& s, const std::optional<Json>& data) {
  Result<AdminUsersPayload> payload = DecodeFresh<AdminUsersPayload>(data);
  if (!payload) return payload.AsError();
  s.admin_group = payload->admin_group;
  s.admin_web_users = payload->admin_web_users;
  return Status::Ok();
}

Status ApplyNames(StateData& s, const std::optional<Json>& data) {
  Result<NamesPayload> payload = DecodeFresh<NamesPayload>(data);
  if (!payload) return payload.AsError();
  SetNames(s, payload->primary_name, payload->direct_names);
  return Status::Ok();
}

Status ApplyMainDomainTLS(StateData& s, const std::optional<Json>& data) {
  Result<MainDomainTLSPayload> payload = DecodeFresh<MainDomainTLSPayload>(data);
  if (!payload) return payload.AsError();
  const auto& [domain, tls, panels] = *payload;
  s.main.domain = domain;
  s.main.tls = tls;
  s.main.panels = panels;
  // The names come from the domain section, trimmed as in the "names" step.
  SetNames(s, domain.primary_fqdn, domain.direct_names);

  AdminServicesConfig& a = s.admin_services;
  a.cert_id = tls.cert_id;
  a.challenge = tls.challenge;
  a.dns_provider = tls.dns_provider;
  a.dns_creds = tls.dns_creds;
  // The certificate email is overwritten only when one is given.
  if (!tls.email.empty()) a.certbot_email = tls.email;
  CopyGivenFrontDoor(a, panels);
  // Applied after the TLS section's cert_id, so a non-empty panels cert_id wins over it.
  if (!panels.cert_id.empty()) a.cert_id = panels.cert_id;
  return Status::Ok();
}

Status ApplyMainServices(StateData& s, const std::optional<Json>& data) {
  Result<MainServicesPayload> payload = DecodeFresh<MainServicesPayload>(data);
  if (!payload) return payload.AsError();
  const MainServicesPayload& p = *payload;
  s.main.services = p.services;
  // Both the panels and the HA section are replaced whole here, including fields that the
  // main_identity and main_domain_tls steps also set; main.ha.role comes from this payload.
  s.main.panels = p.panels;
  s.main.firewall = p.firewall;
  s.main.ha = p.ha;
  s.zabbix = p.zabbix;
  s.zabbix_proxy = p.zabbix_proxy;
  s.mtproxy = p.mtproxy;
  s.dns = p.dns;

  s.components.wg_admin = p.panels.wg_admin;
  s.components.web_admin = p.panels.web_admin;
  s.components.server_admin = p.panels.server_admin;
  // The firewall component is on when either the firewall panel or nginx is enabled.
  s.components.firewall = p.panels.firewall_admin || p.panels.nginx_enabled;
  s.components.zabbix = p.services.zabbix_agent;
  s.components.zabbix_proxy = p.services.zabbix_proxy;
  s.vpn_components.dns = p.services.dnscrypt;
  s.vpn_components.mtproxy = p.services.mtproxy;

  CopyGivenFrontDoor(s.admin_services, p.panels);
  // Unlike main_domain_tls, the panels' cert_id is copied even when empty.
  s.admin_services.cert_id = p.panels.cert_id;

  // Here role, peer IPs and public IP come straight from the HA section, with no fallback to other
  // values.
  s.cluster.role = p.ha.role;
  s.cluster.peer_ips = p.ha.peer_ips;
  s.cluster.public_ip = p.ha.public_ip;
  CopyClusterFromHA(s.cluster, p.ha);

  s.firewall.wan_iface = p.firewall.wan_iface;
  s.firewall.wan_ip = p.firewall.wan_ip;
  s.firewall.ip_aliases = p.firewall.ip_aliases;
  s.firewall.allowed_ports = p.firewall.allowed_ports;
  s.firewall.forward_rules = p.firewall.forward_rules;
  s.firewall.restore_ip_forward = p.firewall.restore_ip_forward;
  return Status::Ok();
}

// Copies only the connection fields; PKI files and client users are set separately by ApplyVPN.
void CopyListener(OpenVPNConfig& server, const OpenVPNListener& l) {
  server.port = l.port;
  server.proto = l.proto;
  server.tun_iface = l.tun_iface;
  server.network = l.network;
  server.netmask = l.netmask;
}

Status ApplyVPN(StateData& s, const std::optional<Json>& data) {
  // The VPN module is decoded in place, merging over its stored values; the component flags and
  // top-level sections are derived from the result.
  if (Status st = DecodeOver(data, s.vpn); !st) return st;
  const VPNModuleConfig& v = s.vpn;
  const auto& listeners = v.openvpn.listeners;
  s.components.vpn_server = v.enabled;
  // Example: listen_port 51820 with enabled false still turns wireguard on.
  s.vpn_components.wireguard = v.wireguard.listen_port > 0 || v.enabled;
  s.vpn_components.openvpn_tcp = v.openvpn.enabled;
  // The UDP server comes only from the second listener; the first listener always feeds the TCP
  // server.
  s.vpn_components.openvpn_udp = listeners.size() >= 2 && listeners[1].enabled;
  s.vpn_components.hysteria = !v.hysteria.listen.empty();
  s.vpn_components.xray = v.xray.listen_port > 0;
  s.vpn_components.stunnel = v.stunnel.accept_port > 0;

  // Posting the answers again keeps what an installation generated into the sections.
  const OpenVPNConfig tcp_before = s.openvpn_tcp;
  // The snapshots must be taken before CopyListener and the copies below overwrite the sections.
  const OpenVPNConfig udp_before = s.openvpn_udp;
  const WireGuardConfig wireguard_before = s.wireguard;
  // With no listeners the TCP connection fields keep their values; with a single listener the UDP
  // ones do.
  if (!listeners.empty()) CopyListener(s.openvpn_tcp, listeners[0]);
  const OpenVPNPKIConfig& pki = v.openvpn.pki;
  s.openvpn_tcp.ca_cert = pki.ca_cert;
  s.openvpn_tcp.ca_key = pki.ca_key;
  s.openvpn_tcp.server_cert = pki.server_cert;
  s.openvpn_tcp.server_key = pki.server_key;
  s.openvpn_tcp.dh_params = pki.dh_params;
  s.openvpn_tcp.tls_auth_key = pki.tls_auth_key;
  s.openvpn_tcp.ccd_users = v.openvpn.users;
  if (listeners.size() >= 2) CopyListener(s.openvpn_udp, listeners[1]);
  s.openvpn_udp.ccd_users = v.openvpn.users;
  KeepGenerated(s.openvpn_tcp, tcp_before);
  KeepGenerated(s.openvpn_udp, udp_before);

  // WireGuard is replaced by the module's section as a whole, then KeepGenerated is given the
  // snapshot taken before the change.
  s.wireguard = v.wireguard;
  KeepGenerated(s.wireguard, wireguard_before);
  s.hysteria = v.hysteria;
  s.xray = v.xray;
  s.trojan = v.trojan;
  s.stunnel = v.stunnel;
  return Status::Ok();
}

Status ApplyVPNPortForward(StateData& s, const std::optional<Json>& data) {
  // The module is decoded fresh, but only its hysteria, xray, trojan and stunnel sections are
  // taken; the stored module's other fields stay as they were.
  Result<VPNModuleConfig> payload = DecodeFresh<VPNModuleConfig>(data);
  if (!payload) return payload.AsError();
  const VPNModuleConfig& p = *payload;
  s.vpn.hysteria = p.hysteria;
  s.vpn.xray = p.xray;
  s.vpn.trojan = p.trojan;
  s.vpn.stunnel = p.stunnel;
  // This step can turn the VPN server on but never turns it off.
  if (p.enabled || !p.hysteria.listen.empty() || p.xray.public_port >= 1 || p.trojan.enabled ||
      p.trojan.public_port >= 1 || p.stunnel.accept_port >= 1) {
    s.vpn.enabled = true;
    s.components.vpn_server = true;
  }
  s.vpn_components.hysteria = !p.hysteria.listen.empty();
  // Here xray counts as on when either its public or its listen port is set, while ApplyVPN looks
  // only at the listen port.
  s.vpn_components.xray = p.xray.public_port >= 1 || p.xray.listen_port >= 1;
  s.vpn_components.trojan = p.trojan.enabled || p.trojan.public_port >= 1;
  s.vpn_components.stunnel = p.stunnel.accept_port >= 1;
  // Copied from s.vpn after the update, so the top-level sections end up equal to the module's.
  s.hysteria = s.vpn.hysteria;
  s.xray = s.vpn.xray;
  s.trojan = s.vpn.trojan;
  s.stunnel = s.vpn.stunnel;
  return Status::Ok();
}

Status ApplyTunnels(StateData& s, const std::optional<Json>& data) {
  Result<TunnelsPayload> payload = DecodeFresh<TunnelsPayload>(data);
  if (!payload) return payload.AsError();
  s.vpn.l3_uplinks = payload->l3_uplinks;
  s.vpn.web_tunnels = payload->web_tunnels;
  return Status::Ok();
}

using StepFn = std::function<Status(StateData&, const std::optional<Json>&)>;

// A plain step decodes its payload straight over one section.
template <class T>
StepFn Plain(T StateData::*section) {
  // The member pointer is captured by value, so one lambda serves each section entry in the table.
  return [section](StateData& s, const std::optional<Json>& data) { return DecodeOver(data, s.*section); };
}

const std::map<std::string, StepFn, std::less<>>& StepTable() {
  // A function-local static is built once, on first use, and that start-up is thread-safe in C++11
  // and later; std::less<> lets find take a string_view without building a string.
  static const std::map<std::string, StepFn, std::less<>> table = {
      {"components", Plain(&StateData::components)},
      {"vpn_components", Plain(&StateData::vpn_components)},
      {"system", Plain(&StateData::system)},
      {"users", Plain(&StateData::users)},
      {"wireguard", Plain(&StateData::wireguard)},
      {"openvpn_tcp", Plain(&StateData::openvpn_tcp)},
      {"openvpn_udp", Plain(&StateData::openvpn_udp)},
      {"hysteria", Plain(&StateData::hysteria)},
      {"xray", Plain(&StateData::xray)},
      {"stunnel", Plain(&StateData::stunnel)},
      {"mtproxy", Plain(&StateData::mtproxy)},
      {"dns", Plain(&StateData::dns)},
      {"zabbix", Plain(&StateData::zabbix)},
      {"zabbix_proxy", Plain(&StateData::zabbix_proxy)},
      {"certbot", Plain(&StateData::certbot)},
      {"ufw", Plain(&StateData::ufw)},
      {"firewall", Plain(&StateData::firewall)},
      {"admin_services", Plain(&StateData::admin_services)},
      {"wg_admin", Plain(&StateData::wg_admin)},
      {"web_admin", Plain(&StateData::web_admin)},
      {"reservation", Plain(&StateData::cluster)},
      {"profile", ApplyProfile},
      {"main_identity", ApplyMainIdentity},
      {"main_users", ApplyMainUsers},
      {"admin_users", ApplyAdminUsers},
      {"names", ApplyNames},
      {"main_domain_tls", ApplyMainDomainTLS},
      {"main_services", ApplyMainServices},
      {"vpn", ApplyVPN},
      {"vpn_port_forward", ApplyVPNPortForward},
      {"vpn_l3", ApplyTunnels},
      {"vpn_tunnels", ApplyTunnels},
  };
  return table;
}

}  // namespace

// Expects the caller to hold the state's write lock, as ApplyAndRecordStep does; the lookup is
// exact, so "VPN" gives the error "unknown step: VPN".
Status ApplyStepLocked(StateData& state, std::string_view step, const std::optional<Json>& data) {
  const auto& table = StepTable();
  const auto it = table.find(step);
  if (it == table.end()) return Error{"unknown step: " + std::string(step)};
  return it->second(state, data);
}

Status ApplyAndRecordStep(State& state, std::string_view step, const std::optional<Json>& data) {
  {
    auto lock = state.WriteLock();
    // A step that fails returns here, so it is neither marked completed nor made the current step.
    if (Status applied = ApplyStepLocked(state, step, data); !applied) return applied;
  }
  auto lock = state.WriteLock();
  state.MarkCompleted(step);
  state.current_step = step;
  return Status::Ok();
}

}  // namespace brenlo::wizard
