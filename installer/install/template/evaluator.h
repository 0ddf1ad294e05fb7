// Renders a parsed template with a JSON data value.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/template/ast.h"

namespace brenlo::install::template_detail {

// Errors are located messages without the "template render" prefix. The script is
// read as it is produced (see shell_scanner.h); `end` is where the template ends.
Result<std::string> Evaluate(std::string_view name, const std::vector<Node>& nodes, const Json& data, Pos end);

}  // namespace brenlo::install::template_detail
