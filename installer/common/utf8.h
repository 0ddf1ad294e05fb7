// Reading UTF-8 byte by byte, for the encoders that must refuse text that is not valid
// UTF-8 (JSON and YAML files) or escape it character by character, and for names
// cleaned character by character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace brenlo {

// Length of the UTF-8 sequence at text[i] with its code point in *cp, or 0 when the
// bytes there are not valid UTF-8 (overlong forms, surrogates and values past
// U+10FFFF too).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t* cp);

// Keeps ASCII letters, digits, "-" and "_"; every other character (a whole UTF-8
// character, or a single byte that is not valid UTF-8) becomes one `replacement`. For
// names the operator chose that end up in file, unit or identifier names.
std::string ReplaceNonNameCharacters(std::string_view text, char replacement);

}  // namespace brenlo
