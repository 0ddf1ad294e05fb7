// Builds the syntax tree of a template from its tokens, then marks where every
// insertion stands in the script (shell code or here-document body).
#pragma once

#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/template/ast.h"

namespace brenlo::install::template_detail {

// Errors are located messages ("NAME:LINE:COL: ...") without the "template parse"
// prefix.
Result<std::vector<Node>> Parse(std::string_view name, std::string_view source);

// Sets Node::place of every insertion by reading the template's text as bash would
// (quotes, expansions, comments, here-documents). A template whose structure cannot
// be read with certainty is an error; `end` is where the source ends.
Status MarkPlaces(std::string_view name, std::vector<Node>& nodes, Pos end);

}  // namespace brenlo::install::template_detail
