// Translates the unified wizard answers (profile, main, vpn) into the per-service
// sections that the install steps read, so that a state from any source (an answers
// file, an older or newer front end) is complete before a step reads it.
#pragma once

#include "wizard/state.h"

namespace brenlo::install {

// Runs at the start of every installation. The caller holds the state's write lock;
// nothing here takes a lock. Only moves data within the state (never writes false,
// never touches the runtime fields), and a second run changes nothing.
void migrateToLegacyLocked(wizard::StateData& state);

}  // namespace brenlo::install
