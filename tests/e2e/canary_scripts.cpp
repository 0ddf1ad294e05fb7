// Writes the scripts an installation would run for two hostile states, as the
// preview renders them, for the injection canary test (e2e/node/canary.sh):
//   DIR/all/     every text field of the base, WireGuard and OpenVPN sections hostile
//                (most steps refuse to render: their values are checked)
//   DIR/accepted/ hostile text only in the free-text fields those steps accept, so
//                that the scripts render and run to their end
// Each hostile value holds commands that create /brenlo-canary-N when any shell runs
// them. DIR/*/errors.txt lists the steps that refused, with their reasons.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "generate/secrets.h"
#include "install/runner.h"
#include "wizard/state.h"

namespace {

using brenlo::wizard::StateData;

int counter = 0;

// One hostile text: every way a value could turn into a command in bash, a here-
// document, an iptables rule or a configuration line read by another program.
std::string Canary(bool multi_line) {
  const std::string file = "/brenlo-canary-" + std::to_string(++counter);
  std::string text = "x$(touch " + file + ")`touch " + file + "`'; touch " + file + "; '\"; touch " + file +
                     "; \"${IFS}$((1))\\ -j ACCEPT #";
  if (multi_line) text += "\nEOF\ntouch " + file + "\nPostUp = touch " + file + "\n";
  return text;
}

// The sections of a VPN node, valid, before anything hostile goes in.
StateData BaseState() {
  StateData s;
  s.components.vpn_server = true;
  s.vpn_components.wireguard = s.vpn_components.openvpn_tcp = s.vpn_components.openvpn_udp = true;
  s.system.hostname = "canary";
  s.system.wan_iface = "wan0";
  s.users = {{.username = "canary", .password = "pw", .shell = "/bin/bash", .sudoer = true}};
  s.ufw.ssh_allowed = {"198.51.100.0/24"};
  const brenlo::generate::WGKeys server = brenlo::generate::WGKeyPair().value();
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/24", .listen_port = 51820, .mtu = 1420,
                 .postup_iface = "wan0", .private_key = server.private_key, .public_key = server.public_key};
  s.wireguard.peers = {{.name = "peer", .public_key = brenlo::generate::WGKeyPair().value().public_key,
                        .allowed_ips = "10.66.0.2/32", .keepalive = 25}};
  s.openvpn_tcp = {.port = 1194, .proto = "tcp", .device = "tun", .network = "10.67.0.0", .netmask = "255.255.255.0"};
  s.openvpn_tcp.ccd_users = {{.username = "alice", .password = "pw"}};
  s.openvpn_udp = {.port = 1194, .proto = "udp", .device = "tun", .network = "10.68.0.0", .netmask = "255.255.255.0"};
  s.openvpn_udp.ccd_users = {{.username = "bob", .password = "pw"}};
  return s;
}

// The free-text fields these steps take as they are.
void SpoilAccepted(StateData& s) {
  std::string password = Canary(false);
  std::erase(password, ':');  // chpasswd's separator: refused, tried in "all"
  s.users[0].password = password;
  s.users[0].ssh_key = "ssh-ed25519 AAAAC3Nza " + Canary(false);
  s.system.timezone = Canary(false);
  s.wireguard.peers[0].name = Canary(false);
  s.openvpn_tcp.ccd_users[0].password = Canary(false);
  s.openvpn_udp.ccd_users[0].password = Canary(false);
}

// Every text field of the sections, the checked ones included.
void SpoilAll(StateData& s) {
  SpoilAccepted(s);
  s.users[0].password = Canary(false);
  s.users[0].username = Canary(false);
  s.users[0].shell = Canary(false);
  s.users[0].ssh_key = Canary(true);
  s.system.hostname = Canary(false);
  s.system.netplan_enabled = true;
  for (std::string* field : {&s.system.netplan_iface, &s.system.netplan_mac, &s.system.netplan_address,
                             &s.system.netplan_gateway, &s.system.wan_iface}) {
    *field = Canary(false);
  }
  s.system.netplan_dns = {Canary(false)};
  s.ufw.ssh_allowed = {Canary(false)};
  for (std::string* field : {&s.wireguard.iface, &s.wireguard.address_cidr, &s.wireguard.postup_iface,
                             &s.wireguard.snat_source, &s.wireguard.private_key}) {
    *field = Canary(false);
  }
  s.wireguard.peers[0] = {Canary(true), Canary(false), Canary(false), Canary(true), 25};
  for (brenlo::wizard::OpenVPNConfig* listener : {&s.openvpn_tcp, &s.openvpn_udp}) {
    listener->device = Canary(false);
    listener->network = Canary(false);
    listener->netmask = Canary(false);
    listener->ccd_users[0] = {Canary(false), Canary(false), Canary(true), Canary(true), Canary(true)};
  }
}

bool WritePreview(const StateData& data, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  brenlo::wizard::State state(data);
  std::map<std::string, std::string> rendered;
  brenlo::install::RunnerOptions options;
  options.render_only = true;
  options.rendered_scripts = &rendered;
  brenlo::install::Runner runner(state, nullptr, nullptr, options);
  const brenlo::install::Runner::Preview preview = runner.PreviewPlan();
  std::ofstream plan(dir / "plan.txt");
  for (const auto& [id, script] : preview.scripts) {
    std::ofstream(dir / (id + ".sh")) << script;
    plan << id << "\n";
  }
  std::ofstream errors(dir / "errors.txt");
  for (const auto& [id, error] : preview.errors) errors << id << ": " << error << "\n";
  return static_cast<bool>(plan) && static_cast<bool>(errors);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  StateData accepted = BaseState();
  SpoilAccepted(accepted);
  StateData all = BaseState();
  SpoilAll(all);
  const std::filesystem::path dir = argv[1];
  return WritePreview(accepted, dir / "accepted") && WritePreview(all, dir / "all") ? 0 : 1;
}
