/*
 * Turns template values into text that can be spliced into a rendered bash script, with one
 * function per encoder, and decides where each encoder's output may stand. Each encoder first
 * reduces the value to scalar text through ScalarText and reports any failure under its own name.
 * It then escapes or refuses characters. json instead walks arrays and objects recursively and
 * shares the UTF-8 quoting loop with yaml. The evaluator calls PlacementError after its scanner
 * has reported where an insertion lands.
 */
#include "install/template/encoders.h"

#include <cstdint>

#include "common/utf8.h"
#include "install/template/value.h"

namespace brenlo::install {
namespace {

using template_detail::ScalarText;
using wizard::Json;

constexpr char kHex[] = "0123456789abcdef";

std::string Hex2(unsigned char c) { return {kHex[c >> 4], kHex[c & 15]}; }


// Errors read "<encoder>: <why>", for example "sh: text holds a NUL byte, which a shell word
// cannot hold".
Error Refuse(std::string_view encoder, std::string_view why) {
  return Error{std::string(encoder) + ": " + std::string(why)};
}

// Scalar text for an encoder, with the encoder's name on the error.
Result<std::string> ScalarFor(std::string_view encoder, const Json& value) {
  auto text = ScalarText(value);
  if (!text.ok()) return Refuse(encoder, text.error());
  return text;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Shared by json and yaml: the characters that the shell would treat specially in an
// unquoted here-document, and the characters that a quoted scalar cannot hold as they
// are. `u4` writes a code point below 0x10000 in the escape form of the format.
template <class Escape>
Result<std::string> QuoteUnicode(std::string_view encoder, std::string_view text, Escape escape) {
  std::string out = "\"";
  // Each step decodes one code point. The callback either appends an escape and returns true, or
  // the code point's original bytes are copied unchanged, so unescaped text keeps its exact UTF-8
  // encoding. A malformed sequence (length 0) refuses the whole text.
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, &cp);
    if (len == 0) return Refuse(encoder, "text is not valid UTF-8");
    if (!escape(cp, out)) out.append(text.substr(i, len));
    i += len;
  }
  out += '"';
  return out;
}

// Escapes common to json and yaml; returns false when the code point is written as is.
bool CommonEscape(uint32_t cp, std::string& out) {
  switch (cp) {
    case '"': out += "\\\""; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    case '\t': out += "\\t"; return true;
    default: return false;
  }
}

bool ShellSensitive(uint32_t cp) { return cp == '$' || cp == '`' || cp == '\'' || cp == '\\'; }

std::string JsonString(std::string_view text, Status* status) {
  auto quoted = QuoteUnicode("json", text, [](uint32_t cp, std::string& out) {
    if (CommonEscape(cp, out)) return true;
    if (cp < 0x20 || cp == 0x7F || ShellSensitive(cp)) {
      out += "\\u00" + Hex2(static_cast<unsigned char>(cp));
      return true;
    }
    return false;
  });
  if (!quoted.ok()) {
    *status = quoted.AsError();
    return {};
  }
  return std::move(quoted).value();
}

// Writes compact JSON with no whitespace. Once `status` holds an error, further calls return at
// once, so the caller checks it only at the end.
void AppendJson(const Json& value, std::string& out, Status* status) {
  if (!status->ok()) return;
  if (value.is_string()) {
    out += JsonString(value.get_ref<const std::string&>(), status);
  } else if (value.is_array()) {
    out += '[';
    for (size_t k = 0; k < value.size(); ++k) {
      if (k) out += ',';
      AppendJson(value[k], out, status);
    }
    out += ']';
  } else if (value.is_object()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ',';
      first = false;
      out += JsonString(key, status);
      out += ':';
      AppendJson(item, out, status);
    }
    out += '}';
  } else if (value.is_binary()) {
    *status = Refuse("json", "binary values are not supported");
  } else {
    out += value.dump();  // null, booleans and numbers never fail to dump
  }
}

}  // namespace

Result<std::string> EncodeShellWord(const Json& value) {
  auto text = ScalarFor("sh", value);
  if (!text.ok()) return text;
  if (HasNul(*text)) return Refuse("sh", "text holds a NUL byte, which a shell word cannot hold");
  // An empty text still needs a word of its own, so it becomes ''.
  if (text->empty()) return std::string("''");
  std::string out;
  bool quoted = false;
  auto close = [&] {
    if (quoted) out += '\'';
    quoted = false;
  };
  // Plain bytes, including those of 0x80 and above, collect into one single-quoted run, which is
  // closed before each escaped character: it's $5 becomes 'it'\''s '\$'5'. A newline becomes
  // $'\x0a', so the output stays on one line.
  for (const char c : *text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '$' || c == '`' || c == '"' || c == '\\' || c == '\'') {
      close();
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      close();
      out += "$'\\x" + Hex2(u) + "'";
    } else {
      if (!quoted) out += '\'';
      quoted = true;
      out += c;
    }
  }
  close();
  return out;
}

Result<std::string> EncodeJsonValue(const Json& value) {
  std::string out;
  Status status;
  AppendJson(value, out, &status);
  if (!status.ok()) return status.AsError();
  return out;
}

Result<std::string> EncodeYamlScalar(const Json& value) {
  if (!value.is_string()) return ScalarFor("yaml", value);
  return QuoteUnicode("yaml", value.get_ref<const std::string&>(), [](uint32_t cp, std::string& out) {
    if (CommonEscape(cp, out)) return true;
    // C0 controls, DEL and the range 0x80 to 0x9F become \xHH (0x85 gives \x85). The
    // shell-sensitive characters do too, so a backslash becomes \x5c.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || ShellSensitive(cp)) {
      out += "\\x" + Hex2(static_cast<unsigned char>(cp));
      return true;
    }
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
      return true;
    }
    return false;
  });
}

Result<std::string> EncodeForwardRuleField(const Json& value) {
  auto text = ScalarFor("fwrule", value);
  if (!text.ok()) return text;
  for (const char c : *text) {
    // This is a whitelist. Any other byte, including a blank or a non-ASCII byte, refuses the
    // whole value, while an empty text passes.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '.' || c == ',' || c == '/';
    if (!ok) return Refuse("fwrule", "text holds a character that a forward.rules field cannot hold");
  }
  return text;
}

Result<std::string> EncodeFirewallConfValue(const Json& value) {
  auto text = ScalarFor("fwconf", value);
  if (!text.ok()) return text;
  std::string out = "\"";
  for (const char c : *text) {
    // Besides line breaks: bash garbles the bytes 0x01 and 0x7F inside double quotes
    // of an array assignment, so control characters (tab aside) are refused too.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      return Refuse("fwconf", "text holds a line break or control character, which firewall.conf cannot hold");
    }
    // These four characters stay special inside bash double quotes: a"b$ becomes "a\"b\$".
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

Result<std::string> EncodeConfigLine(const Json& value) {
  auto text = ScalarFor("line", value);
  if (!text.ok()) return text;
  for (const char c : *text) {
    const auto u = static_cast<unsigned char>(c);
    // NUL counts as a control character here, so it is refused along with line breaks; a tab
    // passes. The text is otherwise returned unchanged.
    if ((u < 0x20 && c != '\t') || u == 0x7F) {
      return Refuse("line", "text holds a line break or control character, which one line cannot hold");
    }
  }
  return text;
}

namespace template_detail {

std::optional<std::string> PlacementError(std::string_view encoder, Place place) {
  if (encoder.empty()) return std::nullopt;  // not an encoder's output: checked when inserted
  const std::string name(encoder);
  // The checks run in order. Arithmetic refuses every encoder, b64 included, and b64 may stand at
  // every other place.
  if (place == Place::kArith) return name + " output may not stand inside arithmetic; only whole numbers may";
  if (encoder == "b64") return std::nullopt;
  if (place == Place::kQuoted) {
    return name + " output may not stand inside quotes or ${...}; put the insertion outside the quotes";
  }
  // json, yaml and fwrule are refused only in plain shell code, so either kind of here-document
  // body accepts them. fwconf and line need the quoted kind. sh, and any name not listed here,
  // passes in shell code and in both bodies.
  if (encoder == "json" || encoder == "yaml" || encoder == "fwrule") {
    if (place == Place::kShell) return name + " output may stand only inside a here-document";
  } else if (encoder == "fwconf" || encoder == "line") {
    if (place != Place::kQuotedHeredoc) {
      return name + " output may stand only inside a here-document with a quoted word (<<'EOF')";
    }
  }
  return std::nullopt;
}

}  // namespace template_detail
}  // namespace brenlo::install
