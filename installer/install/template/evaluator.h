// Renders a parsed template with a JSON data value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/template/ast.h"

namespace brenlo::install::template_detail {

// Errors are located messages without the "template render" prefix.
Result<std::string> Evaluate(std::string_view name, const std::vector<Node>& nodes, const Json& data);

}  // namespace brenlo::install::template_detail
