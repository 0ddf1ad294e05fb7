// The pieces the client-file builders share: checks for values of line formats, a
// YAML double-quoted scalar, and the JSON layout of the client files.
#pragma once

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

#include "common/result.h"
#include "wizard/json_text.h"

namespace brenlo::report::detail {

// The first byte of `value` that a line of a configuration file cannot hold: a line
// break or another control character (tab aside; DEL included). npos when none.
size_t FindLineBreaker(std::string_view value);

// "FILE: FIELD WHY", the one form of the builders' errors.
Error FieldError(std::string_view file, std::string_view field, std::string_view why);

// A description of the byte at `value[pos]` for an error ("a line break", "the control
// character 0x01").
std::string DescribeByte(std::string_view value, size_t pos);

// True when `text` is valid UTF-8.
bool IsUtf8(std::string_view text);

// The first of the named texts that is not valid UTF-8, as FieldError(file, name, ...).
struct NamedText {
  std::string_view name;
  std::string_view text;
};
Status CheckUtf8(std::string_view file, std::initializer_list<NamedText> texts);

// `text` as a YAML double-quoted scalar. Only what YAML requires is escaped: the quote
// and the backslash, control characters (C0, DEL, C1), and the characters that YAML 1.1
// readers take for line breaks or byte-order marks (U+0085, U+2028, U+2029, U+FEFF) or
// that are not printable (U+FFFE, U+FFFF). `text` must be valid UTF-8.
std::string YamlQuoted(std::string_view text);

// A YAML mapping key: the text itself when it is a plain identifier (letters, digits,
// '_' and '-', starting with a letter), else YamlQuoted(text).
std::string YamlKey(std::string_view text);

// `value` as JSON text with two blanks per level and "key": value pairs, keys in their
// order; the objects and arrays at the JSON pointers in `one_line` (e.g. "/inbounds/0")
// are written on one line as {"key": value, "key": value}. No final line feed. Refuses
// texts that are not valid UTF-8.
Result<std::string> JsonLayout(const wizard::Json& value, const std::set<std::string>& one_line = {});

}  // namespace brenlo::report::detail
