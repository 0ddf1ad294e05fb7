// The tunnels through which a web-admin panel reaches this server's VPN services, in
// the panel's import format: one file with every tunnel and one file per tunnel.
//
// Port-forward tunnels listen on a local port on the panel's side and lead, through
// a proxy on this server (or stunnel's TLS front), to an OpenVPN or WireGuard
// listener; layer-3 uplinks describe a TUN interface carried by Hysteria or TUIC.
// Every tunnel is imported disabled: the operator fills in what the server cannot
// know (SSH credentials, tunnel addresses) and switches it on in the panel.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>
#include <vector>

#include "wizard/runtime_records.h"
#include "wizard/state.h"

namespace brenlo::report {

// What makes one bundle differ from the next.
struct TunnelBuildOptions {
  // Written as exported_at (local time, whole seconds, with the UTC offset).
  std::chrono::system_clock::time_point now;
  // Seeds the draw of the panel-side ports (20000-59999, distinct within a bundle).
  std::uint64_t seed = 0;
};

// The files under web-admin-tunnels/: all-tunnels.json first, then one file per
// tunnel named after it. No file when the selected services give no tunnel.
// Every text is a JSON string (never refused; bytes that are not UTF-8 become U+FFFD).
std::vector<wizard::ReportFile> BuildWebAdminTunnels(const wizard::StateData& state,
                                                     const TunnelBuildOptions& options);

// The same, built now with a seed from the current time in nanoseconds.
std::vector<wizard::ReportFile> BuildWebAdminTunnels(const wizard::StateData& state);

// The port of a listen value ("0.0.0.0:443", ":443", "[::]:443" or "443"): the
// trimmed text after its last colon when it is a decimal port (1-65535), else
// `default_port`.
std::int64_t ParsePort(std::string_view text, std::int64_t default_port);

}  // namespace brenlo::report
