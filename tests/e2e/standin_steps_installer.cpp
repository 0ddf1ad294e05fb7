// brenlo-installer for the kill-and-resume test: the shipped program in every part,
// except that a step whose work this build does not carry yet, or that is named in
// BRENLO_E2E_STANDIN_STEPS (ids separated by blanks), runs a stand-in script instead
// of failing as not available or doing its own work. The stand-in is a real bash script run through
// the runner's own script execution; it records its start and end in the file named
// by BRENLO_E2E_STEP_RECORD and lasts BRENLO_E2E_STEP_SECONDS seconds (default 1), so
// that an installation has steps that complete, take time and can be interrupted. A
// step named in BRENLO_E2E_OFFLINE_STEPS fails the way a step that needs the Internet
// fails on a node without it. Steps that the build carries keep their real work.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/startup.h"
#include "install/runner.h"
#include "install/step_list.h"
#include "install/step_operations.h"
#include "wizard/json_text.h"

namespace {

using brenlo::Status;
using brenlo::install::Runner;
using brenlo::install::RunnerOptions;
using brenlo::install::StepOperations;

constexpr const char* kStandInScript = R"(#!/bin/bash
set -euo pipefail
step={{.id | sh}}
record="${BRENLO_E2E_STEP_RECORD:?the stand-in steps need BRENLO_E2E_STEP_RECORD}"
echo "begin $step" >>"$record"
echo "[$step] stand-in step begins"
if [[ " ${BRENLO_E2E_OFFLINE_STEPS:-} " == *" $step "* ]]; then
  echo "[$step] ERROR: the Internet cannot be reached from this node" >&2
  exit 1
fi
sleep "${BRENLO_E2E_STEP_SECONDS:-1}"
echo "end $step" >>"$record"
echo "[$step] stand-in step done"
)";

// Every step id there is: the plan of a state that asks for everything.
std::vector<std::string> AllStepIds() {
  brenlo::wizard::StateData all;
  auto& c = all.components;
  c.vpn_server = c.wg_admin = c.web_admin = c.firewall = c.server_admin = c.zabbix = c.zabbix_proxy = true;
  auto& v = all.vpn_components;
  v.wireguard = v.openvpn_tcp = v.openvpn_udp = v.hysteria = v.xray = v.trojan = v.stunnel = v.mtproxy = v.dns =
      v.certbot = true;
  all.certificates.emplace_back();
  all.system.hostname = "node";
  all.cluster.role = "primary";
  std::vector<std::string> ids;
  for (const brenlo::install::StepPlanEntry& entry : brenlo::install::BuildStepPlanLocked(all)) ids.push_back(entry.id);
  return ids;
}

// Whether the step is named in BRENLO_E2E_STANDIN_STEPS.
bool NamedForStandIn(const std::string& id) {
  const char* named = std::getenv("BRENLO_E2E_STANDIN_STEPS");
  return named != nullptr && (" " + std::string(named) + " ").find(" " + id + " ") != std::string::npos;
}

// Adds a stand-in for every step id without an operation of its own or named for one.
void AddStandIns(StepOperations& operations) {
  for (const std::string& id : AllStepIds()) {
    if (operations.contains(id) && !NamedForStandIn(id)) continue;
    operations[id] = [id](Runner& runner) -> Status {
      return runner.runScript(id, kStandInScript, brenlo::wizard::Json{{"id", id}});
    };
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  brenlo::cli::Platform platform = brenlo::cli::RealPlatform();
  platform.new_server = [real = platform.new_server](brenlo::server::Config config) {
    auto options = config.runner_options ? std::make_shared<RunnerOptions>(*config.runner_options)
                                         : std::make_shared<RunnerOptions>();
    AddStandIns(options->operations);
    config.runner_options = std::move(options);
    return real(std::move(config));
  };
  return brenlo::cli::Main(args, argv[0], platform);
}
