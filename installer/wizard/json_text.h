// JSON text in and out: the one place where bytes become JSON values and back.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace brenlo::wizard {

// Object keys keep the order in which they were inserted, so a record is written in
// the order its fields are declared.
using Json = nlohmann::ordered_json;

enum class JsonStyle {
  kCompact,   // one line, no blanks
  kIndented,  // two blanks per level, "key": value
};

struct DumpOptions {
  JsonStyle style = JsonStyle::kCompact;
  // Writes <, > and & inside texts as \u003c, \u003e and \u0026 (and the line
  // separators U+2028/U+2029 escaped), so the text is safe to embed in HTML.
  bool escape_html = true;
};

// Never throws: bytes that are not valid UTF-8 are written as U+FFFD.
std::string DumpJson(const Json& value, DumpOptions options = {});

// Parses one JSON text; trailing non-blank bytes are a syntax error.
Result<Json> ParseJson(std::string_view text);

}  // namespace brenlo::wizard
