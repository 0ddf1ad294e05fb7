/*
 * Shared helpers for the client-file builders: byte checks for values in line formats and the
 * wording of their errors, UTF-8 validation, YAML quoting of scalars and keys, and a JSON writer.
 * JsonLayout drives the recursive Layout, which tracks each node's JSON pointer so that chosen
 * objects and arrays, and everything inside them, are written on one line. Strict dumps throw on
 * invalid UTF-8, and JsonLayout turns that exception into an error.
 */
#include "report/client_text.h"

#include <cstdint>

#include "common/utf8.h"

namespace brenlo::report::detail {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Two uppercase hex digits, e.g. 0x1B gives "1B".
std::string Hex2(unsigned char c) { return {kHex[c >> 4], kHex[c & 15]}; }

void AppendCodePointEscape(uint32_t cp, std::string& out) {
  if (cp <= 0xFF) {
    out += "\\x" + Hex2(static_cast<unsigned char>(cp));
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
}

// A JSON string literal; throws nlohmann's type_error for invalid UTF-8.
std::string JsonString(const std::string& text) {
  // The strict handler throws on invalid UTF-8, and ensure_ascii false keeps non-ASCII characters
  // as raw UTF-8.
  return wizard::Json(text).dump(-1, ' ', false, wizard::Json::error_handler_t::strict);
}

void Indent(int depth, std::string& out) { out.append(static_cast<size_t>(depth) * 2, ' '); }

void Layout(const wizard::Json& value, const std::string& pointer, int depth, bool one_line,
            const std::set<std::string>& one_line_at, std::string& out) {
  if (!value.is_object() && !value.is_array()) {
    out += value.is_string() ? JsonString(value.get_ref<const std::string&>())
                             : value.dump(-1, ' ', false, wizard::Json::error_handler_t::strict);
    return;
  }
  const bool object = value.is_object();
  // Empty containers are written as "{}" or "[]" even outside one-line mode, so they get no inner
  // line breaks.
  if (value.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  // Once set, one-line mode passes down to every descendant.
  one_line = one_line || one_line_at.count(pointer) > 0;
  out += object ? '{' : '[';
  size_t index = 0;
  for (auto it = value.begin(); it != value.end(); ++it, ++index) {
    if (index > 0) out += one_line ? ", " : ",";
    if (!one_line) {
      out += '\n';
      Indent(depth + 1, out);
    }
    // JSON pointer tokens escape '~' as ~0 and '/' as ~1.
    std::string token = object ? it.key() : std::to_string(index);
    std::string escaped;
    // Escaping makes the token match the pointers in one_line_at, e.g. key "a/b" under "/x" gives
    // "/x/a~1b".
    for (const char c : token) escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    if (object) out += JsonString(it.key()) + ": ";
    Layout(*it, pointer + "/" + escaped, depth + 1, one_line, one_line_at, out);
  }
  if (!one_line) {
    out += '\n';
    Indent(depth, out);
  }
  out += object ? '}' : ']';
}

}  // namespace

size_t FindLineBreaker(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const auto u = static_cast<unsigned char>(value[i]);
    // Bytes of 0x80 and above pass, so UTF-8 multibyte text is accepted.
    if ((u < 0x20 && value[i] != '\t') || u == 0x7F) return i;
  }
  return std::string_view::npos;
}

Error FieldError(std::string_view file, std::string_view field, std::string_view why) {
  return Error{std::string(file) + ": " + std::string(field) + " " + std::string(why)};
}

std::string DescribeByte(std::string_view value, size_t pos) {
  const auto u = static_cast<unsigned char>(value[pos]);
  // Requires pos < value.size(); both \n and \r are reported as "a line break".
  if (value[pos] == '\n' || value[pos] == '\r') return "a line break";
  if (u < 0x20 || u == 0x7F) return "the control character 0x" + Hex2(u);
  return "the character '" + std::string(1, value[pos]) + "'";
}

// An empty text counts as valid; DecodeUtf8 returning 0 marks an invalid sequence.
bool IsUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

Status CheckUtf8(std::string_view file, std::initializer_list<NamedText> texts) {
  for (const NamedText& t : texts) {
    // Only the first invalid text is reported.
    if (!IsUtf8(t.text)) return FieldError(file, t.name, "is not valid UTF-8");
  }
  return Status::Ok();
}

std::string YamlQuoted(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    size_t len = DecodeUtf8(text, i, &cp);
    // An invalid byte becomes U+FFFD and the scan moves on by one byte.
    if (len == 0) {  // callers check IsUtf8 first; keep the output valid all the same
      out += "\\uFFFD";
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
            cp == 0xFFFE || cp == 0xFFFF) {
          AppendCodePointEscape(cp, out);
        } else {
          // Any other code point is copied as its original bytes.
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string YamlKey(std::string_view text) {
  // The first character must be a letter; the loop then checks every character, including the
  // first. An empty text stays quoted.
  bool plain = !text.empty() && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z'));
  for (const char c : text) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                      c == '-');
  }
  // Words that YAML 1.1 readers take for booleans or null stay quoted.
  static const std::set<std::string_view> kSpecial = {"y",   "Y",   "yes", "Yes", "YES", "n",     "N",     "no",
                                                      "No",  "NO",  "on",  "On",  "ON",  "off",   "Off",   "OFF",
                                                      "true", "True", "TRUE", "false", "False", "FALSE", "null",
                                                      "Null", "NULL"};
  // "dns" stays plain, while "yes" and "1abc" come out quoted.
  if (plain && kSpecial.count(text) == 0) return std::string(text);
  return YamlQuoted(text);
}

Result<std::string> JsonLayout(const wizard::Json& value, const std::set<std::string>& one_line) {
  std::string out;
  try {
    Layout(value, "", 0, false, one_line, out);
  } catch (const wizard::Json::exception& e) {
    std::string_view what = e.what();
    // Drops the text up to and including the first "] ", the bracketed exception id that nlohmann
    // puts at the start of what().
    if (auto pos = what.find("] "); pos != std::string_view::npos) what.remove_prefix(pos + 2);
    return Error{"json: " + std::string(what)};
  }
  return out;
}

}  // namespace brenlo::report::detail
