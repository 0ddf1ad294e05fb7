// The functions a template may call: comparisons and logic (eq, not, and, or, len),
// the step helpers (join, b64, dnshook, cidr, netip, xrayH3Port, tuicPort) and the
// encoders of encoders.h.
#pragma once

#include <span>
#include <string_view>

#include "common/result.h"
#include "install/template/value.h"

namespace brenlo::install::template_detail {

struct FunctionSpec {
  std::string_view name;
  int min_args;
  int max_args;  // -1: no upper limit
  // Null for "and" and "or", which the evaluator runs itself because they evaluate
  // their arguments only as far as needed.
  Result<Value> (*call)(std::span<const Value> args);
};

const FunctionSpec* FindFunction(std::string_view name);

}  // namespace brenlo::install::template_detail
