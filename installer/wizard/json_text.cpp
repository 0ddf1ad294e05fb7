#include "wizard/json_text.h"

#include <string_view>

namespace brenlo::wizard {
namespace {

// Rewrites the characters that would let a JSON text break out of an HTML context.
// They can only stand inside strings of a dumped text (structure is plain ASCII
// punctuation), so replacing them everywhere is exact.
std::string EscapeHTML(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '<': out += "\\u003c"; continue;
      case '>': out += "\\u003e"; continue;
      case '&': out += "\\u0026"; continue;
      default: break;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9 in UTF-8.
    if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
        (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::string DumpJson(const Json& value, DumpOptions options) {
  const int indent = options.style == JsonStyle::kIndented ? 2 : -1;
  std::string text;
  try {
    text = value.dump(indent, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    // Only allocation can fail here; an empty object keeps callers' output valid.
    text = "{}";
  }
  return options.escape_html ? EscapeHTML(text) : text;
}

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::parse_error& e) {
    // nlohmann prefixes "[json.exception.parse_error.101] "; keep the readable rest.
    std::string_view what = e.what();
    if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    return Error{"json: " + std::string(what)};
  } catch (const std::exception& e) {
    return Error{std::string("json: ") + e.what()};
  }
}

}  // namespace brenlo::wizard
