// What the request handlers share: the configuration, the one wizard state, the
// login sessions and the CA certificate text. Owned by the Server for the whole run.
#pragma once

#include <memory>
#include <string>

#include "server/config.h"
#include "server/sessions.h"
#include "wizard/state.h"

namespace brenlo::server {

struct Core {
  explicit Core(Config cfg);

  Config config;
  std::unique_ptr<wizard::State> state;
  Sessions sessions;
  // The installer CA certificate as served from /ca.crt; empty in plain-HTTP mode.
  // Written once before serving starts, read-only afterwards.
  std::string ca_pem;
};

}  // namespace brenlo::server
