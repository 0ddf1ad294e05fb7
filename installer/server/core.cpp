#include "server/core.h"

#include "wizard/defaults.h"

namespace brenlo::server {

Core::Core(Config cfg) : config(std::move(cfg)), state(wizard::NewState()) {}

}  // namespace brenlo::server
