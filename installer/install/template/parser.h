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

// Sets Node::place of every insertion by following the here-documents that the
// template's text opens and closes, in document order.
void MarkPlaces(std::vector<Node>& nodes);

}  // namespace brenlo::install::template_detail
