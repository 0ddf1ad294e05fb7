// The work behind each install step, looked up by step id. A build carries the
// operations of the steps it knows; tests put their own operations in the table.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo::install {

class Runner;

// One step's work, run by the runner on its own thread without any state lock held.
// The operation takes the locks it needs itself.
using StepOperation = std::function<Status(Runner&)>;
using StepOperations = std::map<std::string, StepOperation, std::less<>>;

// The error of a step whose work this build does not carry: the install records it
// like any other failure of that step.
Error StepNotAvailable(std::string_view id);

// The operations this build carries, by step id. A step without an entry is one whose
// work is not part of this build: it fails with StepNotAvailable.
StepOperations BuiltInStepOperations();

// The table's operation for the id, or one that fails with StepNotAvailable.
StepOperation FindStepOperation(const StepOperations& operations, std::string_view id);

}  // namespace brenlo::install
