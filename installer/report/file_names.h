// File names made from names the operator chose (peers, certificates, tunnels).
#pragma once

#include <string>
#include <string_view>

namespace brenlo::report {

// Keeps ASCII letters, digits, "-" and "_"; every other character (a whole UTF-8
// character, or a single byte that is not valid UTF-8) becomes one "_". So the result
// never holds a "/", a dot or a blank, and "" stays "".
std::string SanitizeFileName(std::string_view text);

}  // namespace brenlo::report
