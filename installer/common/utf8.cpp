/*
 * Decodes one UTF-8 sequence at a time, and uses that to swap each character that is not a name
 * character, valid or not, for a single replacement byte.
 */
#include "common/utf8.h"

namespace brenlo {

size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len = 0;
  uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, *cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, *cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, *cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values past U+10FFFF and surrogates: C3 A9 gives 0xE9 with length 2,
  // while C0 80 gives 0, below the two-byte minimum 0x80.
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return len;
}

std::string ReplaceNonNameCharacters(std::string_view text, char replacement) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    uint32_t cp = 0;
    const size_t length = keep ? 1 : DecodeUtf8(text, i, &cp);
    out += keep ? c : replacement;
    // A byte that starts no valid sequence advances by one, so "é-x" with '_' becomes "_-x" and a
    // lone 0xFF byte becomes one '_'.
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace brenlo
