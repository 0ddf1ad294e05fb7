/*
 * Checks the step plan built from wizard state: which step ids appear, and in what order, for a
 * table of selections. It also checks the label, critical flag and repair command of some entries,
 * and how DeriveNamesLocked fills host and DNS names from the primary name. Each case starts from
 * a default StateData and sets only the fields it needs, so the expected lists also pin the
 * relative order of steps.
 */
#include <gtest/gtest.h>

#include <functional>

#include "install/step_list.h"

namespace brenlo::install {
namespace {

using wizard::StateData;

// Keeps only the ids, in plan order.
std::vector<std::string> Ids(const StateData& s) {
  std::vector<std::string> ids;
  for (const auto& e : BuildStepPlanLocked(s)) ids.push_back(e.id);
  return ids;
}

TEST(StepPlan, Conditions) {
  struct Case {
    std::string name;
    std::function<void(StateData&)> setup;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing selected", [](StateData&) {}, {}},
      {"firewall only (what the preparation always sets)", [](StateData& s) { s.components.firewall = true; },
       {"users", "harden", "admin_services", "auth", "main", "firewall"}},
      {"wg-admin with WireGuard but no VPN server",
       [](StateData& s) {
         s.components.firewall = true;
         s.components.wg_admin = true;
         s.vpn_components.wireguard = true;
         // openvpn_tcp is set, but without vpn_server its step is not planned, while wireguard
         // still is.
         s.vpn_components.openvpn_tcp = true;
       },
       {"users", "harden", "wireguard", "admin_services", "auth", "main", "wgadmin", "firewall"}},
      {"full VPN server",
       [](StateData& s) {
         s.components.vpn_server = true;
         s.components.firewall = true;
         // Positional initialisation, so the field order of vpn_components decides which service
         // the single false turns off.
         s.vpn_components = {true, true, true, true, false, true, true, true, true, true};
         s.certificates = {wizard::TLSCertificate{.id = "c"}};
         // The role has surrounding spaces and a capital letter, yet it still counts as a known
         // role and brings the cluster step.
         s.cluster.role = " Replica ";
         s.components.zabbix = true;
         s.components.zabbix_proxy = true;
       },
       {"users", "harden", "certificates", "system", "wireguard", "openvpn_tcp", "openvpn_udp", "certbot",
        "hysteria", "xray", "stunnel", "ufw", "mtproxy", "dns", "admin_services", "auth", "main", "serveradmin",
        "firewall", "cluster", "zabbix_proxy", "zabbix"}},
      {"services alone bring the base steps but not the panels",
       [](StateData& s) { s.vpn_components.mtproxy = true; }, {"users", "harden", "mtproxy"}},
      {"a host name alone brings the system step", [](StateData& s) { s.primary_name = "n.example"; }, {"system"}},
      {"cluster needs panels and a known role",
       [](StateData& s) {
         // "standalone" adds no cluster step even with the panels selected.
         s.cluster.role = "standalone";
         s.components.firewall = true;
       },
       {"users", "harden", "admin_services", "auth", "main", "firewall"}},
  };
  for (const auto& c : cases) {
    StateData s;
    c.setup(s);
    EXPECT_EQ(Ids(s), c.want) << c.name;
  }
}

// The variant " AGENT " still gives the label "Zabbix Agent", and "agent2" gives "Zabbix Agent 2".
// The plan is rebuilt from the current state on each call, with zabbix as its last step.
TEST(StepPlan, LabelsCriticalFlagsAndRepairs) {
  StateData s;
  s.components.vpn_server = true;
  s.vpn_components.wireguard = true;
  s.components.zabbix = true;
  s.zabbix.variant = " AGENT ";
  const auto plan = BuildStepPlanLocked(s);
  // Returns a copy of the entry with the given id.
  auto find = [&](const std::string& id) {
    return *std::find_if(plan.begin(), plan.end(), [&](const StepPlanEntry& e) { return e.id == id; });
  };
  EXPECT_EQ(find("users").label, "Пользователи");
  // users is critical and has no repair command. wireguard is not critical and can be repaired
  // through the component installer.
  EXPECT_TRUE(find("users").critical);
  EXPECT_EQ(find("users").repair, "");
  EXPECT_FALSE(find("wireguard").critical);
  EXPECT_EQ(find("wireguard").repair, "brenlo-installer component install wireguard");
  EXPECT_EQ(find("zabbix").label, "Zabbix Agent");
  s.zabbix.variant = "agent2";
  EXPECT_EQ(BuildStepPlanLocked(s).back().label, "Zabbix Agent 2");
}

// From the trimmed primary name: hostname is the first label, domain and dns_record are the whole
// name, zone is everything after the first dot, and the admin domain is the whole name. A single
// label, even with a trailing dot, has an empty zone, and a blank name fills nothing.
TEST(DeriveNames, FromThePrimaryName) {
  struct Case {
    std::string primary;
    std::string hostname, domain, record, zone, admin_domain;
  };
  const std::vector<Case> cases = {
      {" vpn.example.com ", "vpn", "vpn.example.com", "vpn.example.com", "example.com", "vpn.example.com"},
      {"node", "node", "node", "node", "", "node"},
      {"node.", "node", "node.", "node.", "", "node."},
      {"  ", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    StateData s;
    s.primary_name = c.primary;
    DeriveNamesLocked(s);
    EXPECT_EQ(s.system.hostname, c.hostname) << c.primary;
    EXPECT_EQ(s.system.domain, c.domain) << c.primary;
    EXPECT_EQ(s.cluster.dns_record, c.record) << c.primary;
    EXPECT_EQ(s.cluster.dns_zone, c.zone) << c.primary;
    EXPECT_EQ(s.admin_services.domain, c.admin_domain) << c.primary;
  }
  // Fields that already hold a value are kept, and only the empty ones are derived.
  StateData kept;
  kept.primary_name = "a.b.c";
  kept.system.hostname = "own";
  kept.cluster.dns_zone = "zone";
  DeriveNamesLocked(kept);
  EXPECT_EQ(kept.system.hostname, "own");
  EXPECT_EQ(kept.cluster.dns_zone, "zone");
}

}  // namespace
}  // namespace brenlo::install
