// Diagnostic lines on standard error, each prefixed with the local date and time as
// "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace brenlo {

// The prefix for the current local time, with the trailing blank.
std::string DiagTimestamp();
// The prefix for the given moment.
std::string DiagTimestamp(std::time_t when);

// Writes one diagnostic line (a line end is added) to standard error, or to `out`.
void DiagLog(std::string_view line);
void DiagLog(std::ostream& out, std::string_view line);

// The text in double quotes with backslash escapes for quotes, backslashes, control
// characters and invalid UTF-8, so text from outside cannot forge log lines.
std::string QuoteText(std::string_view text);

// The text with control characters written as \xNN escapes (no quotes added).
std::string EscapeControls(std::string_view text);

}  // namespace brenlo
