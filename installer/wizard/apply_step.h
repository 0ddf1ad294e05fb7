// Merging one wizard screen's answers (a step id and its payload) into the state,
// with the copies from the unified sections into the per-service sections.
#pragma once

#include <optional>
#include <string_view>

#include "common/result.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::wizard {

// Applies the step to the state; the caller holds the write lock. A decoding error
// is returned as the decoder's text and then no derived field is written. The step
// is not recorded here (see RecordStep). A missing payload is a decoding error.
Status ApplyStepLocked(StateData& state, std::string_view step, const std::optional<Json>& data);

// Applies the step under the write lock, then (when it succeeded) records it as
// completed and current under a second, separate hold of the lock.
Status ApplyAndRecordStep(State& state, std::string_view step, const std::optional<Json>& data);

}  // namespace brenlo::wizard
