// Diagnostic lines on standard error: requests, authentication, warnings and fatal
// start-up errors, each prefixed with the local date and time.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace brenlo {

// "YYYY/MM/DD HH:MM:SS " for the given moment in local time.
std::string DiagPrefix(std::time_t when);

// Writes the prefix, the text and one line end to standard error in a single write,
// so lines of concurrent threads never interleave.
void DiagLog(std::string_view text);

// The text in double quotes with backslash escapes for quotes, backslashes, control
// characters and invalid UTF-8, so text from outside cannot forge log lines.
std::string QuoteText(std::string_view text);

// The text with control characters written as \xNN escapes (no quotes added).
std::string EscapeControls(std::string_view text);

}  // namespace brenlo
