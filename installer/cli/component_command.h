// The component command: `brenlo-installer component list|plan|install|remove`, for
// the operator who adds or removes one administration module on an installed node
// from the shell. The wizard, its server and its login are not started.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/components/reconstruct.h"
#include "install/components/removal.h"
#include "install/runner.h"
#include "server/config.h"

namespace brenlo::cli {

struct ComponentSetup {
  std::ostream* out = nullptr;
  // Payloads and journal path of the install; never listened on.
  server::Config config;
  install::RunnerOptions runner;
  // The node the state is rebuilt from and the removal acts on (tests: a temporary tree).
  install::components::NodeView node;
  install::components::RemovalHost removal;
};

// Runs the arguments after "component". Usage errors: "usage: component
// <list|plan|install|remove> [id] [--purge]", "usage: component plan <id>", "usage:
// component install <id>", "usage: component remove <id> [--purge]",
// "неизвестное действие: ACTION"; else the action's own error.
Status RunComponentCommand(const std::vector<std::string>& args, ComponentSetup& setup);

// One component installed with a state rebuilt from the node: the payloads unpacked as
// for a full installation, every line in the journal and on the console.
Status RunComponent(std::string_view id, ComponentSetup& setup);

}  // namespace brenlo::cli
