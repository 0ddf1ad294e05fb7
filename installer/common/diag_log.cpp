#include "common/diag_log.h"

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "common/local_time.h"

namespace brenlo {
namespace {

std::mutex g_diag_mutex;  // whole lines, even from many request threads

void AppendHexByte(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  // High nibble first: byte 0x1b becomes \x1b.
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0xf];
}

void AppendUnicodeEscape(std::string& out, std::uint32_t rune) {
  char buf[16];
  std::snprintf(buf, sizeof buf, rune > 0xffff ? "\\U%08x" : "\\u%04x", rune);
  out += buf;
}

// Length of the valid UTF-8 sequence at the start of text and its code point, or 0.
size_t DecodeRune(std::string_view text, std::uint32_t& rune) {
  // Callers pass a non-empty view, since text[0] is read without a check.
  const auto b0 = static_cast<unsigned char>(text[0]);
  size_t len = 0;
  std::uint32_t min = 0;
  // 0xc0 and 0xc1 are not accepted as lead bytes because they could only start overlong two-byte
  // forms; 0xf4 is the highest lead byte that can stay within 0x10ffff.
  if (b0 >= 0xc2 && b0 <= 0xdf) {
    len = 2, rune = b0 & 0x1f, min = 0x80;
  } else if (b0 >= 0xe0 && b0 <= 0xef) {
    len = 3, rune = b0 & 0x0f, min = 0x800;
  } else if (b0 >= 0xf0 && b0 <= 0xf4) {
    len = 4, rune = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xc0) != 0x80) return 0;
    rune = (rune << 6) | (b & 0x3f);
  }
  // Rejects overlong forms (e0 80 80 decodes to 0, below the 0x800 minimum), values past 0x10ffff
  // and UTF-16 surrogates.
  if (rune < min || rune > 0x10ffff || (rune >= 0xd800 && rune <= 0xdfff)) return 0;
  return len;
}

// Code points that print nothing visible or break lines.
bool InvisibleRune(std::uint32_t rune) {
  return (rune >= 0x80 && rune <= 0x9f) || rune == 0x2028 || rune == 0x2029 || rune == 0xfeff ||
         (rune >= 0x200b && rune <= 0x200f) || (rune >= 0x202a && rune <= 0x202e);
}

}  // namespace

std::string DiagTimestamp(std::time_t when) { return LocalTimeText(when, "%Y/%m/%d %H:%M:%S "); }

std::string DiagTimestamp() { return DiagTimestamp(std::time(nullptr)); }

void DiagLog(std::ostream& out, std::string_view line) {
  // The whole line is built before locking, so the mutex is held only for the write and concurrent
  // calls never interleave inside a line.
  std::string text = DiagTimestamp();
  text += line;
  text += '\n';
  std::lock_guard lock(g_diag_mutex);
  out << text << std::flush;
}

void DiagLog(std::string_view line) { DiagLog(std::cerr, line); }

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            AppendHexByte(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    std::uint32_t rune = 0;
    // substr(i) is never empty here because i < size.
    const size_t len = DecodeRune(text.substr(i), rune);
    if (len == 0) {
      // An invalid sequence escapes only its first byte, and the loop resumes at the next byte, so
      // each stray byte gets its own escape.
      AppendHexByte(out, c);
      ++i;
    } else if (InvisibleRune(rune)) {
      AppendUnicodeEscape(out, rune);
      i += len;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out += '"';
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      AppendHexByte(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace brenlo
