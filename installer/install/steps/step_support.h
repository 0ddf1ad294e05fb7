// What every install step shares: the template data is built from the state sections
// the step needs, under the state's read lock, and the lock is released before the
// script runs. Values that reach formats without escaping are checked first, with an
// error that names the field.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "install/net_text.h"
#include "install/runner.h"
#include "wizard/json_text.h"

namespace brenlo::install::steps {

// Builds the data with the read lock held, then renders the step template
// `template_name` (installer/install/templates/<template_name>.sh.tmpl) and runs it as
// the script `script`.
template <class Build>
Status RunTemplateWithStateData(Runner& runner, const std::string& script, const std::string& template_name,
                                Build&& build) {
  Result<wizard::Json> data = [&]() -> Result<wizard::Json> {
    auto lock = runner.state().ReadLock();
    return build(static_cast<const wizard::StateData&>(runner.state()));
  }();
  if (!data.ok()) return data.AsError();
  return runner.runTemplate(script, template_name, *data);
}

// The same for a step whose template has the script's name.
template <class Build>
Status RunWithStateData(Runner& runner, const std::string& script, Build&& build) {
  return RunTemplateWithStateData(runner, script, script, std::forward<Build>(build));
}

// "FIELD: WHY".
Error FieldError(std::string_view field, std::string_view why);

// A port number, leaving `room_above` ports free above it for the ones derived from
// it (1 to 65535 - room_above).
Status RequirePort(std::string_view field, int64_t port, int64_t room_above = 0);

// Whether the text is only hexadecimal digits (either case); "" is.
bool IsHexText(std::string_view text);

// A text that stands on one line of a file or a command's input: no line break or
// other control character (a tab aside).
Status RequireOneLine(std::string_view field, std::string_view value);

// An operating-system account name: lower-case letters, digits, "_", "-" and ".",
// not starting with a digit, "-" or ".", at most 32 characters.
Status RequireAccountName(std::string_view field, std::string_view value);

// A name that becomes a shell variable: letters, digits and "_", not starting with a
// digit.
Status RequireShellIdentifier(std::string_view field, std::string_view value);

// One component of a path: letters, digits, "_", "-" and ".", not starting with a
// dot (so never "." or ".."), at most 128 characters.
Status RequireFileName(std::string_view field, std::string_view value);

// An e-mail address as ACME accounts take it: a plain local part (letters, digits and
// "._%+-", not starting with "-") and a host name. Empty passes when `may_be_empty`.
Status RequireEmailAddress(std::string_view field, std::string_view value, bool may_be_empty);

// A network interface name as the kernel allows it (1 to 15 characters, no blank,
// "/" or ":"), further kept to letters, digits, "_", "-", "." and "@".
Status RequireInterfaceName(std::string_view field, std::string_view value);

// A host name: dot-separated labels of letters, digits and "-" (not at a label's
// ends), each 1 to 63 characters, 253 in all.
Status RequireHostName(std::string_view field, std::string_view value);

// An IPv4 or IPv6 address, optionally with a prefix ("/0" to "/32" or "/128"), as
// ufw and iptables accept it: IPv4 octets without leading zeros.
Status RequireAddressOrNetwork(std::string_view field, std::string_view value);

// A comma-separated list of addresses or networks (WireGuard's AllowedIPs); blanks
// around the items are allowed, an empty item is not.
Status RequireAddressList(std::string_view field, std::string_view value);

// A WireGuard key as wg writes it: standard Base64 of 32 bytes.
Status RequireWireGuardKey(std::string_view field, std::string_view value);

// The client network of a VPN listener: `network` masked with `netmask` (dotted; when
// it does not parse, the network as given with a /24), `fallback` when `network` is
// empty or no IPv4 address. Used alike for what clients get and what is NATed.
IPNetwork ClientNetwork(std::string_view network, std::string_view netmask, std::string_view fallback);

}  // namespace brenlo::install::steps
