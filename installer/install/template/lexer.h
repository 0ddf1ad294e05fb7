// Splits template source into text and the tokens of {{ ... }} actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "install/template/ast.h"

namespace brenlo::install::template_detail {

enum class Tok {
  kText,      // literal text between actions (trim markers already applied)
  kOpen,      // {{ or {{-
  kClose,     // }} or -}}
  kField,     // .a.b or . (text holds the whole token)
  kVariable,  // $ or $name, optionally followed by .a.b
  kIdent,     // keyword, function name, true, false
  kString,    // "..." (text holds the decoded value)
  kNumber,    // decimal integer
  kPipe,      // |
  kLParen,    // (
  kRParen,    // )
  kDeclare,   // :=
  kComma,     // ,
};

struct Token {
  Tok kind;
  std::string text;
  Pos pos;
};

// Where the source ends (the position after its last character).
Pos EndPos(std::string_view source);

// "NAME:LINE:COL: message", the form of every error that points into a template.
std::string Located(std::string_view name, Pos pos, std::string_view message);

// Trim markers: "{{- " removes the white space before the action, " -}}" the white
// space after it. Comments {{/* ... */}} produce nothing. Errors are located messages.
Result<std::vector<Token>> Lex(std::string_view name, std::string_view source);

}  // namespace brenlo::install::template_detail
