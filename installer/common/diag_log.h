// Diagnostic lines on standard error, each prefixed with the local date and time as
// "YYYY/MM/DD HH:MM:SS ".
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace brenlo {

// The prefix for the current local time, with the trailing blank.
std::string DiagTimestamp();

// Writes one diagnostic line (a line end is added) to standard error, or to `out`.
void DiagLog(std::string_view line);
void DiagLog(std::ostream& out, std::string_view line);

}  // namespace brenlo
