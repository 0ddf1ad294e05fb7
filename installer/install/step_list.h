// Which install steps a state calls for, in order, and the names derived from the
// node's primary name before the steps run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "wizard/state.h"

namespace brenlo::install {

struct StepPlanEntry {
  std::string id;
  std::string label;
  bool critical = false;
  std::string repair;  // for non-critical steps: the command that installs it again
};

// The steps whose conditions hold for the state, in table order. The caller holds
// at least the read lock.
std::vector<StepPlanEntry> BuildStepPlanLocked(const wizard::StateData& state);

// Whether any admin panel is selected: the admin front door (nginx) is installed then.
bool SelectsPanels(const wizard::StateData& state);

// Whether the Zabbix agent variant names the classic agent ("agent", any case, blanks
// around); anything else is agent 2.
bool IsClassicZabbixAgent(std::string_view variant);

// Fills empty names from the trimmed primary name (admin domain, DNS record and zone,
// host name, domain). The caller holds the write lock.
void DeriveNamesLocked(wizard::StateData& state);

}  // namespace brenlo::install
