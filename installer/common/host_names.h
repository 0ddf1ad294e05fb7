// Checks for the names that become certificate subjects, file paths and command
// arguments on the node: DNS host names and IP addresses in their plain text forms.
#pragma once

#include <string_view>

namespace brenlo {

// A dotted IPv4 address ("203.0.113.5") or a textual IPv6 address ("2001:db8::1"),
// without prefix, port, brackets or zone.
bool IsIPAddress(std::string_view text);

// A DNS host name: labels of 1 to 63 letters, digits and hyphens (not at either end
// of a label), joined by dots, 253 characters at most, no trailing dot. The first
// label may be "*" (a wildcard certificate name); the last is not all digits, so a
// malformed address such as 10.0.0.256 is no host name either.
bool IsHostName(std::string_view text);

// A host name or an IP address as above.
bool IsHostNameOrIP(std::string_view text);

}  // namespace brenlo
