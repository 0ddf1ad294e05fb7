/*
 * Turns the wizard state into the ordered list of install steps and fills derived names.
 * BuildStepPlanLocked walks a fixed table of rows, each holding a step id, its label, whether it
 * is critical and a condition computed from the state. Only rows whose condition holds are kept,
 * in table order, and each non-critical row also gets a repair command. DeriveNamesLocked fills
 * only fields that are still empty, so values the operator entered are kept.
 */
#include "install/step_list.h"

#include "wizard/text.h"

namespace brenlo::install {
namespace {

using wizard::StateData;

// True when DNS, MTProxy or either Zabbix component is chosen; together with the VPN server or a
// panel, this pulls in the users and harden steps.
bool Services(const StateData& s) {
  return s.vpn_components.dns || s.vpn_components.mtproxy || s.components.zabbix || s.components.zabbix_proxy;
}

bool ClusterRole(const StateData& s) {
  const std::string role = wizard::LowerAscii(wizard::TrimSpace(s.cluster.role));
  return role == "primary" || role == "replica";
}

std::string ZabbixLabel(const StateData& s) {
  return IsClassicZabbixAgent(s.zabbix.variant) ? "Zabbix Agent" : "Zabbix Agent 2";
}

struct Row {
  const char* id;
  std::string label;
  bool critical;
  bool wanted;
};

}  // namespace

bool SelectsPanels(const StateData& s) {
  const auto& c = s.components;
  return c.wg_admin || c.web_admin || c.firewall || c.server_admin;
}

bool IsClassicZabbixAgent(std::string_view variant) {
  return wizard::LowerAscii(wizard::TrimSpace(variant)) == "agent";
}

std::vector<StepPlanEntry> BuildStepPlanLocked(const StateData& s) {
  const auto& c = s.components;
  const auto& v = s.vpn_components;
  const bool vpn = c.vpn_server;
  const bool base = vpn || SelectsPanels(s) || Services(s);
  // The row order is the order the steps run in. The wireguard row follows the VPN choice when the
  // VPN server is selected; without it, WireGuard is wanted only when wg-admin is also chosen.
  const Row rows[] = {
      {"users", "Пользователи", true, base},
      {"harden", "Базовая защита (SSH/IPv6)", true, base},
      {"certificates", "TLS сертификаты", true, !s.certificates.empty()},
      {"system", "Настройка системы", true, vpn || !s.system.hostname.empty() || !s.primary_name.empty()},
      {"wireguard", "WireGuard сервер", false, vpn ? v.wireguard : c.wg_admin && v.wireguard},
      {"openvpn_tcp", "OpenVPN TCP", false, vpn && v.openvpn_tcp},
      {"openvpn_udp", "OpenVPN UDP", false, vpn && v.openvpn_udp},
      {"certbot", "Certbot (Let's Encrypt)", false, vpn && v.certbot},
      {"hysteria", "Hysteria2", false, vpn && v.hysteria},
      {"xray", "Xray / Trojan", false, vpn && (v.xray || v.trojan)},
      {"stunnel", "STUNNEL4", false, vpn && v.stunnel},
      {"ufw", "Настройка UFW", true, vpn},
      {"mtproxy", "MTProxy", false, v.mtproxy},
      {"dns", "DNSCrypt-proxy", false, v.dns},
      {"admin_services", "Настройка nginx и TLS", true, SelectsPanels(s)},
      {"auth", "Auth модуль (fwadmin + /auth/)", true, SelectsPanels(s)},
      {"main", "Main Admin (платформа, /main/)", true, SelectsPanels(s)},
      {"wgadmin", "wg-admin", false, c.wg_admin},
      {"webadmin", "web-admin", false, c.web_admin},
      {"serveradmin", "Server Admin (управление сервером)", false, (c.server_admin || vpn) && SelectsPanels(s)},
      {"firewall", "firewall-sync (+ панель управления портами)", true,
       c.firewall || c.wg_admin || c.web_admin || c.server_admin},
      {"cluster", "Резервирование (кластер-агент)", false, SelectsPanels(s) && ClusterRole(s)},
      {"zabbix_proxy", "Zabbix Proxy (SQLite)", false, c.zabbix_proxy},
      {"zabbix", ZabbixLabel(s), false, c.zabbix},
  };
  std::vector<StepPlanEntry> plan;
  for (const Row& row : rows) {
    if (!row.wanted) continue;
    // Critical steps get an empty repair command; a non-critical row such as "dns" gets
    // "brenlo-installer component install dns".
    const std::string repair = row.critical ? "" : "brenlo-installer component install " + std::string(row.id);
    plan.push_back(StepPlanEntry{row.id, row.label, row.critical, repair});
  }
  return plan;
}

void DeriveNamesLocked(StateData& s) {
  const std::string name(wizard::TrimSpace(s.primary_name));
  if (name.empty()) return;
  // Example: "vpn.example.org" gives the zone "example.org" and the host name "vpn"; "host." has
  // its dot at the last character, so no zone is set and the host name is "host".
  const size_t dot = name.find('.');
  if (s.admin_services.domain.empty()) s.admin_services.domain = name;
  if (s.cluster.dns_record.empty()) s.cluster.dns_record = name;
  if (s.cluster.dns_zone.empty() && dot != std::string::npos && dot + 1 < name.size()) {
    s.cluster.dns_zone = name.substr(dot + 1);
  }
  // With no dot, dot is npos and substr takes the whole name as the host name.
  if (s.system.hostname.empty()) s.system.hostname = name.substr(0, dot);
  if (s.system.domain.empty()) s.system.domain = name;
}

}  // namespace brenlo::install
