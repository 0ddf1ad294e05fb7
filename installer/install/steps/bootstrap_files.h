// The files that hand the wizard's WireGuard peers, L3 uplinks and web tunnels over to
// the panels, which keep their own databases and import these once, on first start:
// the peer seed of wg-admin, the web-admin configurations and the external uplinks
// that wg-admin routes through web-admin's interfaces.
//
// Every text is JSON with two-space indentation, fields in a fixed order, map keys in
// ascending byte order and no final line feed (the script's here-document adds one).
// Texts are escaped, so no line of a file is ever a bare word, and bytes that are not
// UTF-8 become U+FFFD.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "wizard/json_codec.h"
#include "wizard/records.h"
#include "wizard/unified.h"

namespace brenlo::install::steps {

// The settings of one web-admin configuration: texts, numbers and booleans by key.
using BootstrapSettings = wizard::Map<wizard::Json>;

struct WebAdminBootstrapFiles {
  std::string web_admin;  // bootstrap-configs.json
  std::string wg_admin;   // bootstrap-external-uplinks.json
};

// Whether wg-admin's seed carries the peer: it has a public key.
inline bool IsSeededPeer(const wizard::WGPeer& peer) { return !peer.public_key.empty(); }

// wg-admin's seed-peers.json: one entry per seeded peer, in order; "[]" when there is none.
std::string BuildWGAdminPeerSeed(const wizard::List<wizard::WGPeer>& peers);

// Both bootstrap files, stamped with `now` in the local zone. The enabled Hysteria,
// Trojan and VLESS uplinks that name an interface become web-admin configurations and
// wg-admin external tunnels (tunnels null when none does); the enabled Trojan
// port-forwards with a name become web-admin configurations only. Both texts are
// empty when web-admin gets no configuration.
WebAdminBootstrapFiles BuildWebAdminBootstrapFiles(const wizard::List<wizard::L3UplinkConfig>& l3_uplinks,
                                                   const wizard::List<wizard::WebTunnelConfig>& web_tunnels,
                                                   std::chrono::system_clock::time_point now);

// The same, stamped with the current time.
WebAdminBootstrapFiles BuildWebAdminBootstrapFiles(const wizard::List<wizard::L3UplinkConfig>& l3_uplinks,
                                                   const wizard::List<wizard::WebTunnelConfig>& web_tunnels);

// The uplink's own settings (pairs with a non-blank key and value, the value trimmed),
// overridden by the fixed keys of its type with their defaults; only its own for a
// type other than "hysteria_l3", "trojan_l3" and "vless_l3".
BootstrapSettings L3Settings(const wizard::L3UplinkConfig& uplink);

// The tunnel's own settings, overridden by its Trojan connection (transport "tcp" and
// WebSocket path "/app-ip" when unset).
BootstrapSettings WebTunnelSettings(const wizard::WebTunnelConfig& tunnel);

// The trimmed text with every character other than an ASCII letter, digit, "-" or "_"
// (a whole UTF-8 character, or a byte that is not UTF-8) replaced by one "-"; "l3"
// when nothing is left. Fit for an identifier and a systemd unit name.
std::string SafeBootstrapID(std::string_view text);

}  // namespace brenlo::install::steps
