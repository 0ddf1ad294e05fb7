/*
 * Builds the handlers' shared state, initialising installs last from the members it uses.
 */
#include "server/core.h"

#include "wizard/defaults.h"

namespace brenlo::server {

Core::Core(Config cfg)
    : config(std::move(cfg)), states(wizard::NewState()), installs(config, states, broadcaster) {}

}  // namespace brenlo::server
