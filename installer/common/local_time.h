// The local time as text, for the journal, the diagnostics and the report.
#pragma once

#include <ctime>
#include <string>

namespace brenlo {

// `when` in the local time zone, formatted with strftime's `format`.
std::string LocalTimeText(std::time_t when, const char* format);

// `when` as 2026-12-13T22:38:19+03:00 ("Z" for a zero offset).
std::string Rfc3339Local(std::time_t when);

}  // namespace brenlo
