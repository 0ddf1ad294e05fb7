// Writes the scripts of the admin front door, the login service and the control plane
// for the admin node test (e2e/node/admin.sh), rendered as an installation would:
//   DIR/dns01/admin_services.sh     DNS-01 for the site (acme.sh cannot issue offline:
//                                   the fallback certificate), hostile DNS credentials
//   DIR/again/admin_services.sh     a second run on the same node (self-signed asked)
//   DIR/panels/auth.sh, main.sh     panel users: the existing "keeper", a new "operator"
//                                   (Debian has that group) and one with a hostile password
//   DIR/shared/admin_services.sh    self-signed, port 443 shared with telemt by name
//   DIR/panels/wgadmin.sh, webadmin.sh, serveradmin.sh, firewall.sh
//                                   the three panels (wg-admin seeded with a peer and a
//                                   hostile name) and the firewall with the wizard's
//                                   running port, an operator entry and a forward rule
//   DIR/panels/cluster.sh           the node made a cluster's primary
//   DIR/replica/cluster.sh          a replica whose join fails (a hostile bundle, name,
//                                   addresses and DNS account)
//   DIR/fwhostile/firewall.sh       a hostile port entry, which the tool must skip
//   DIR/fwfields/firewall.sh        every other text firewall.conf takes hostile (the
//                                   WAN interface and address, an alias's name and
//                                   address, the allowed sources), which the tool refuses
//   DIR/hostile.json                the hostile values, to compare with what arrived
// Each hostile value holds commands that create /brenlo-canary-N when a shell runs them.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "render_steps.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace {

using brenlo::wizard::StateData;

int counter = 0;

// A value that runs commands in any shell context that would run it, and ends the
// here-documents the steps write.
std::string Canary() {
  const std::string file = "/brenlo-canary-" + std::to_string(++counter);
  return "x$(touch " + file + ")`touch " + file + "`'; touch " + file + "; '\"; touch " + file +
         "; \" \\ENV UNIT LOCATION PAM SITE STREAM RATELIMIT";
}

StateData PanelState() {
  StateData s;
  s.components.web_admin = s.components.wg_admin = true;
  s.system.public_ip = "203.0.113.10";
  s.system.hostname = "admin-e2e";
  s.admin_services = {.domain = "admin.example.test", .port = 443, .tls_mode = "self_signed"};
  s.direct_names = {"panel.example.test"};
  return s;
}

StateData DNS01State(const std::string& token) {
  StateData s = PanelState();
  s.admin_services.tls_mode = "certbot";
  s.admin_services.challenge = "dns";
  s.admin_services.dns_provider = "cloudflare";
  s.admin_services.certbot_email = "ops@example.test";
  s.admin_services.dns_creds = {{"CF_Token", token}};
  return s;
}

StateData PanelsState(const std::string& password, const std::string& peer_name) {
  StateData s = PanelState();
  s.users = {{.username = "keeper", .password = "not-used-for-an-existing-user", .use_for_services = true},
             {.username = "operator", .password = "Operator-New-1", .use_for_services = true},
             {.username = "panelist", .password = password, .use_for_services = true}};
  s.components.server_admin = true;
  s.wireguard.peers = {{.name = peer_name,
                        .public_key = "hSDgyGk0Dv0M4Ltz4gfUKg4X+Tw5tVJfFE0sNhrRC2I=",
                        .private_key = "4NwzqvaUa3j1qZVSoZwtG0uVSgiHrlS8uKs8vTAVmFY=",
                        .allowed_ips = "10.66.66.2/32"}};
  s.installer_port = 8080;
  s.cluster = {.role = "primary", .node_name = "node-a", .advertise = "203.0.113.10", .peer_ips = "198.51.100.20 10.77.0.2"};
  s.firewall = {.wan_iface = "wan0",
                .wan_ip = "203.0.113.10",
                .ip_aliases = {{"office", "198.51.100.0/24"}},
                .allowed_ips = {"office"},
                .allowed_ports = {"5353/udp@any"},
                .forward_rules = {{"WAN_IP", 2222, "tcp", "10.0.0.7", 22, "office"}}};
  return s;
}

// A replica whose bundle, name, advertise address, public address and DNS account are
// hostile text: the join fails, and none of it may run.
StateData ReplicaState(const std::string& bundle, const std::string& hostile) {
  StateData s = PanelState();
  s.cluster = {.role = "replica",
               .node_name = "node-c" + hostile,
               .advertise = hostile,
               .primary_addr = "203.0.113.10",
               .bundle = bundle,
               .priority = 5,
               .public_ip = hostile,
               .dns_failover = true,
               .dns_provider = hostile,
               .dns_zone = hostile,
               .dns_record = hostile,
               .regru_login = hostile,
               .regru_password = hostile + "\nsecond line"};
  return s;
}

StateData FirewallHostileState(const std::string& port) {
  StateData s = PanelState();
  s.firewall = {.wan_iface = "wan0", .wan_ip = "203.0.113.10", .allowed_ports = {port}};
  return s;
}

// The forward rules' fields are left out: their encoder refuses such text at render time.
StateData FirewallFieldsState(const std::string& hostile) {
  StateData s = PanelState();
  s.firewall = {.wan_iface = hostile,
                .wan_ip = hostile,
                .ip_aliases = {{.name = "office", .ip = hostile}, {.name = hostile, .ip = "192.0.2.1"}},
                .allowed_ips = {hostile, "192.0.2.0/24"},
                .allowed_ports = {"22/tcp@office"}};
  return s;
}

StateData SharedState() {
  StateData s = PanelState();
  s.vpn_components.mtproxy = true;
  s.mtproxy = {
      .variant = "telemt", .port = 443, .secret = "c0ffee00c0ffee00c0ffee00c0ffee00", .tls_domain = "www.example.org"};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string token = Canary();
  const std::string password = Canary();
  const std::string peer_name = Canary();
  const std::string port = Canary();
  const std::string bundle = Canary();
  const std::string cluster_fields = Canary();
  const std::string firewall_fields = Canary();
  struct Set {
    StateData state;
    const char* folder;
    std::initializer_list<const char*> ids;
  };
  const Set sets[] = {
      {DNS01State(token), "dns01", {"admin_services"}},
      {PanelState(), "again", {"admin_services"}},
      {PanelsState(password, peer_name), "panels", {"auth", "main", "wgadmin", "webadmin", "serveradmin", "firewall", "cluster"}},
      {FirewallHostileState(port), "fwhostile", {"firewall"}},
      {FirewallFieldsState(firewall_fields), "fwfields", {"firewall"}},
      {ReplicaState(bundle, cluster_fields), "replica", {"cluster"}},
      {SharedState(), "shared", {"admin_services"}},
  };
  for (const Set& set : sets) {
    if (brenlo::Status status = brenlo::e2e::RenderStepsTo(set.state, dir / set.folder, set.ids); !status.ok()) {
      std::fprintf(stderr, "%s: %s\n", set.folder, status.error().c_str());
      return 1;
    }
  }
  std::ofstream(dir / "hostile.json") << brenlo::wizard::DumpJson(
      brenlo::wizard::Json{{"token", token}, {"password", password}, {"peer_name", peer_name}, {"port", port}, {"bundle", bundle},
                           {"firewall_fields", firewall_fields}});
  return 0;
}
