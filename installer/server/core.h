// What the request handlers share: the configuration, the current wizard state, the
// login sessions, the install log broadcaster and the install control, and the CA
// certificate text. Owned by the Server for the whole run.
#pragma once

#include <memory>
#include <string>

#include "install/broadcaster.h"
#include "server/config.h"
#include "server/install_control.h"
#include "server/sessions.h"
#include "server/state_slot.h"

namespace brenlo::server {

struct Core {
  explicit Core(Config cfg);

  Config config;
  StateSlot states;
  Sessions sessions;
  install::Broadcaster broadcaster;
  // Declared after what a running installation uses, so it is destroyed (and waits
  // for that installation) first.
  InstallControl installs;
  // The installer CA certificate as served from /ca.crt; empty in plain-HTTP mode.
  // Written once before serving starts, read-only afterwards.
  std::string ca_pem;
};

}  // namespace brenlo::server
