// Writes the scripts of the MTProxy, DNS and Zabbix steps for the services node test
// (e2e/node/services.sh), rendered as an installation would render them:
//   DIR/telemt-shared/mtproxy.sh    telemt on port 443 behind the admin front door
//   DIR/telemt-open/mtproxy.sh      telemt on 8443 beside it, with its own ufw rule
//   DIR/official/mtproxy.sh         the official container, its image pinned
//   DIR/official-unpinned/mtproxy.sh the same without a pinned digest
//   DIR/dns/dns.sh
//   DIR/agent/zabbix.sh, DIR/agent2/zabbix.sh, DIR/proxy/zabbix_proxy.sh
//                                   realistic values the agents' own checks accept
//   DIR/hostile/zabbix.sh, DIR/hostile/zabbix_proxy.sh
//                                   hostile text in every free-text field they read
//   DIR/hostile/state.json          the hostile values, to compare with what was written
//   DIR/refused.txt                 the errors of plans that must not render
// Each hostile value holds commands that create /brenlo-canary-N when a shell runs
// them. The pins come from BRENLO_RUNTIME_SUMS, as on a node.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "render_steps.h"
#include "wizard/json_codec.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace {

using brenlo::wizard::StateData;

constexpr char kSecret[] = "c0ffee00c0ffee00c0ffee00c0ffee00";
constexpr char kPSK[] = "4f6c8a2e9b1d3f5a7c9e0b2d4f6a8c1e3b5d7f9a2c4e6b8d0f1a3c5e7b9d2f4a";

int counter = 0;

// One line (the Zabbix settings refuse line breaks) that runs commands in any shell
// context that would run it.
std::string Canary() {
  const std::string file = "/brenlo-canary-" + std::to_string(++counter);
  return "x$(touch " + file + ")`touch " + file + "`'; touch " + file + "; '\"; touch " + file + "; \"#=KEYS \\";
}

StateData MTProxyState(const char* variant, int64_t port) {
  StateData s;
  s.vpn_components.mtproxy = true;
  s.components.web_admin = true;
  s.mtproxy = {.variant = variant,
               .port = port,
               .stats_port = 8888,
               .workers = 2,
               .secret = kSecret,
               .tls_domain = "www.example.org"};
  return s;
}

StateData ZabbixState(const char* variant) {
  StateData s;
  s.components.zabbix = s.components.zabbix_proxy = true;
  s.zabbix = {.variant = variant,
              .hostname = "node-e2e",
              .server_active = "zbx.example.test:10051",
              .psk_enabled = true,
              .psk_identity = "node-e2e-psk",
              .psk_key = kPSK};
  s.zabbix_proxy = {.hostname = "",
                    .server = "zbx.example.test",
                    .mode = "passive",
                    .psk_enabled = true,
                    .psk_identity = "proxy-e2e-psk",
                    .psk_key = kPSK};
  return s;
}

StateData HostileZabbixState() {
  StateData s = ZabbixState("agent");
  s.components.zabbix_proxy = false;  // so the agent's server stays the hostile one
  s.zabbix.hostname = Canary();
  s.zabbix.server_active = Canary();
  s.zabbix.psk_identity = Canary();
  s.zabbix_proxy.hostname = Canary();
  s.zabbix_proxy.server = Canary();
  s.zabbix_proxy.mode = Canary();
  s.zabbix_proxy.psk_identity = Canary();
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::pair<StateData, std::filesystem::path> plans[] = {
      {MTProxyState("telemt", 443), dir / "telemt-shared"},
      {MTProxyState("telemt", 8443), dir / "telemt-open"},
      {MTProxyState("official", 8443), dir / "official"},
  };
  for (const auto& [state, folder] : plans) {
    if (brenlo::Status status = brenlo::e2e::RenderStepsTo(state, folder, {"mtproxy"}); !status.ok()) {
      std::fprintf(stderr, "%s: %s\n", folder.c_str(), status.error().c_str());
      return 1;
    }
  }
  struct Set {
    StateData state;
    const char* folder;
    std::initializer_list<const char*> ids;
  };
  const Set sets[] = {
      {StateData{}, "dns", {"dns"}},
      {ZabbixState("agent"), "agent", {"zabbix"}},
      {ZabbixState("agent2"), "agent2", {"zabbix"}},
      {ZabbixState("agent2"), "proxy", {"zabbix_proxy"}},
      {HostileZabbixState(), "hostile", {"zabbix", "zabbix_proxy"}},
  };
  for (const Set& set : sets) {
    if (brenlo::Status status = brenlo::e2e::RenderStepsTo(set.state, dir / set.folder, set.ids); !status.ok()) {
      std::fprintf(stderr, "%s: %s\n", set.folder, status.error().c_str());
      return 1;
    }
  }
  std::ofstream(dir / "hostile" / "state.json") << brenlo::wizard::DumpJson(brenlo::wizard::ToJson(sets[4].state));
  // What must not render: the official container on the front door's port 443, and a
  // setting that would add a key of its own.
  StateData shared_port = MTProxyState("official", 443);
  StateData injected = ZabbixState("agent");
  injected.zabbix.hostname = "node\nAllowKey=system.run[*]";
  std::ofstream refused(dir / "refused.txt");
  for (const StateData& state : {shared_port, injected}) {
    const bool proxy = state.vpn_components.mtproxy;
    const brenlo::Status status = brenlo::e2e::RenderStepsTo(state, dir / "refused", {proxy ? "mtproxy" : "zabbix"});
    refused << (status.ok() ? std::string("rendered") : status.error()) << "\n";
  }
  // Last: without the image pin, as a node whose operator pinned nothing for it.
  const char* sums = std::getenv("BRENLO_RUNTIME_SUMS");
  const std::filesystem::path only_telemt = dir / "sums-without-image.txt";
  {
    std::ifstream in(sums ? sums : "");
    std::ofstream out(only_telemt);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("telegrammessenger/")) out << line << "\n";
    }
  }
  setenv("BRENLO_RUNTIME_SUMS", only_telemt.c_str(), 1);
  if (brenlo::Status status =
          brenlo::e2e::RenderStepsTo(MTProxyState("official", 8443), dir / "official-unpinned", {"mtproxy"});
      !status.ok()) {
    std::fprintf(stderr, "official-unpinned: %s\n", status.error().c_str());
    return 1;
  }
  return 0;
}
