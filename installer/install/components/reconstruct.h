// A working state for one component operation on an installed node. The installer keeps
// no record of earlier installations that it could trust, so the state is rebuilt from
// the node itself: the admin address from the modules' settings and the present panels
// from their install folders; everything else stays at its default.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "wizard/state.h"

namespace brenlo::install::components {

// What the rebuilding looks at; tests point it at a temporary tree.
struct NodeView {
  // Put in front of every path of the node (empty: the node's own "/").
  std::string root;
  // The node's public address, asked only when no module names the admin host; an
  // empty text when it cannot be found. Unset: detected from the node's route.
  std::function<std::string()> public_address;
};

// True when the path exists and is a folder (a link to a folder counts).
bool DirExists(const std::string& path);

// A fresh state with the defaults, then: the admin host and port read back from the
// modules' settings (the host empty when none names one, the node's public address
// standing in for it), "web-admin" for a blank admin group, and the firewall,
// wg-admin, web-admin and server-admin flags from their install folders. Never saved.
std::unique_ptr<wizard::State> ReconstructState(const NodeView& node = {});

}  // namespace brenlo::install::components
