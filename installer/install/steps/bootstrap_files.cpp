/*
 * Builds the JSON bootstrap files that seed the web-admin and wg-admin panels from the installer's
 * state. BuildWebAdminBootstrapFiles walks the enabled L3 uplinks and Trojan port forwards. Each
 * uplink becomes a web-admin configuration plus a wg-admin external tunnel, both tied by one
 * "installer-" id, and each port forward becomes a web-admin configuration only. L3Settings and
 * WebTunnelSettings first lay down the operator's own settings pairs, then write the computed
 * protocol fields over them. BuildWGAdminPeerSeed separately turns the seeded WireGuard peers into
 * wg-admin's peer list, and every file is written as indented JSON.
 */
#include "install/steps/bootstrap_files.h"

#include <cstdint>
#include <string>
#include <utility>

#include "common/local_time.h"
#include "common/utf8.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Field;
using wizard::Json;
using wizard::kOmitEmpty;
using wizard::L3UplinkConfig;
using wizard::WebTunnelConfig;

// This value is written as "version" in every bootstrap file.
constexpr int64_t kFileVersion = 1;
// This keepalive is given to a seeded peer whose own keepalive is 0.
constexpr int64_t kDefaultKeepalive = 25;
// This MTU is used for an uplink whose MTU is 0.
constexpr int64_t kDefaultUplinkMtu = 1280;
// This TUN address is used when an uplink leaves its tun_address blank.
constexpr std::string_view kDefaultTunAddress = "172.19.0.2/30";
// This is the default local and remote host of a port forward.
constexpr std::string_view kLoopback = "127.0.0.1";

// One entry of wg-admin's peer seed.
struct SeedPeer {
  std::string name;
  std::string public_key;
  std::string private_key;
  // Holds the peer's allowed_ips without its prefix length.
  std::string allocated_ip;
  int64_t persistent_keepalive = 0;

  static constexpr auto JsonFields() {
    using R = SeedPeer;
    return std::tuple{Field("name", &R::name), Field("public_key", &R::public_key),
                      Field("private_key", &R::private_key), Field("allocated_ip", &R::allocated_ip),
                      Field("persistent_keepalive", &R::persistent_keepalive)};
  }
};

// One configuration of the web-admin file: an L3 uplink or a port-forward, every
// field written (the resolver address and probe targets only when set).
struct WebAdminConfig {
  std::string name;
  std::string type;
  std::string local_host;
  // The local and remote fields stay at their defaults for uplinks. Only PortForward fills them.
  int64_t local_port = 0;
  std::string remote_host;
  int64_t remote_port = 0;
  std::string protocol;
  std::string mode;
  std::string interface_name;
  int64_t mtu = 0;
  std::string dns_resolver_ip;
  bool dns_resolver_auto = false;
  std::string probe_targets;
  // Neither builder changes this field, so every written configuration is enabled.
  bool enabled = true;
  BootstrapSettings settings;

  static constexpr auto JsonFields() {
    using R = WebAdminConfig;
    return std::tuple{Field("name", &R::name),
                      Field("type", &R::type),
                      Field("local_host", &R::local_host),
                      Field("local_port", &R::local_port),
                      Field("remote_host", &R::remote_host),
                      Field("remote_port", &R::remote_port),
                      Field("protocol", &R::protocol),
                      Field("mode", &R::mode),
                      Field("interface_name", &R::interface_name),
                      Field("mtu", &R::mtu),
                      Field("dns_resolver_ip", &R::dns_resolver_ip, kOmitEmpty),
                      Field("dns_resolver_auto", &R::dns_resolver_auto),
                      Field("probe_targets", &R::probe_targets, kOmitEmpty),
                      Field("enabled", &R::enabled),
                      Field("settings", &R::settings)};
  }
};

// One tunnel of the wg-admin file: an interface that web-admin brings up and wg-admin
// routes through, by its own table.
struct ExternalTunnel {
  std::string name;
  std::string type = "external";
  std::string interface_name;
  std::string allowed_ips = "0.0.0.0/0";
  // These defaults hold for every tunnel, since AddUplink sets only the name, interface, external
  // id and unit, and the DNS fields.
  bool table_off = true;
  bool enabled = true;
  std::string provider = "web-admin";
  // Equals the web-admin configuration's "bootstrap_id", which is how the two files refer to each
  // other.
  std::string external_id;
  std::string external_unit;
  std::string dns_resolver_ip;
  bool dns_resolver_auto = false;
  bool dns_probe_enabled = true;

  static constexpr auto JsonFields() {
    using R = ExternalTunnel;
    return std::tuple{Field("name", &R::name),
                      Field("type", &R::type),
                      Field("interface_name", &R::interface_name),
                      Field("allowed_ips", &R::allowed_ips),
                      Field("table_off", &R::table_off),
                      Field("enabled", &R::enabled),
                      Field("provider", &R::provider),
                      Field("external_id", &R::external_id),
                      Field("external_unit", &R::external_unit),
                      Field("dns_resolver_ip", &R::dns_resolver_ip, kOmitEmpty),
                      Field("dns_resolver_auto", &R::dns_resolver_auto),
                      Field("dns_probe_enabled", &R::dns_probe_enabled)};
  }
};

// A bootstrap file: who wrote it and when, and its entries under kEntriesKey.
template <class Entry, const char* kKind, const char* kEntriesKey, bool kContainsSecrets>
struct BootstrapFile {
  // kind and contains_secrets come from the template arguments. The web-admin file is marked as
  // holding secrets, since its settings carry passwords; the wg-admin file is not.
  std::string kind = kKind;
  int64_t version = kFileVersion;
  std::string exported_at;
  std::string source = "installer";
  bool contains_secrets = kContainsSecrets;
  wizard::List<Entry> entries;  // null while empty

  static constexpr auto JsonFields() {
    using R = BootstrapFile;
    return std::tuple{Field("kind", &R::kind),
                      Field("version", &R::version),
                      Field("exported_at", &R::exported_at),
                      Field("source", &R::source),
                      Field("contains_secrets", &R::contains_secrets),
                      Field(kEntriesKey, &R::entries)};
  }
};

// These are namespace-scope constexpr arrays so they have static storage and can be used as
// pointer template arguments of BootstrapFile.
constexpr char kWebAdminKind[] = "web-admin";
constexpr char kWebAdminEntries[] = "configs";
constexpr char kWGAdminKind[] = "wg-admin";
constexpr char kWGAdminEntries[] = "tunnels";
using WebAdminFile = BootstrapFile<WebAdminConfig, kWebAdminKind, kWebAdminEntries, true>;
using WGAdminFile = BootstrapFile<ExternalTunnel, kWGAdminKind, kWGAdminEntries, false>;

template <class T>
std::string FileText(const T& value) {
  return wizard::EncodeJson(value, {.style = wizard::JsonStyle::kIndented});
}

std::string Trimmed(std::string_view text) { return std::string(wizard::TrimSpace(text)); }

// Example: TrimmedOr("  ", "/") gives "/", and TrimmedOr(" /ws ", "/") gives "/ws".
std::string TrimmedOr(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = wizard::TrimSpace(text);
  return std::string(trimmed.empty() ? fallback : trimmed);
}

// The operator's own pairs: blank keys and values are dropped, values trimmed.
BootstrapSettings OwnSettings(const wizard::Map<std::string>& settings) {
  BootstrapSettings out;
  out.MarkPresent();
  // Keys are stored as written and only values are trimmed. Since the Set* functions run after
  // this, their fields overwrite an operator pair with the same key.
  for (const auto& [key, value] : settings) {
    if (wizard::TrimSpace(key).empty() || wizard::TrimSpace(value).empty()) continue;
    out[key] = Trimmed(value);
  }
  return out;
}

// The Hysteria server as host:port; a text with a colon already names its port (or is
// an IPv6 address) and stays as written.
std::string HysteriaServer(const L3UplinkConfig& uplink) {
  std::string server = Trimmed(uplink.server);
  // Example: server "hy.lan" with port 8443 gives "hy.lan:8443". "hy.lan:443" stays as written,
  // and a port of 0 or less adds nothing.
  if (uplink.server_port > 0 && server.find(':') == std::string::npos) {
    server += ":" + std::to_string(uplink.server_port);
  }
  return server;
}

void SetVlessSettings(const L3UplinkConfig& u, BootstrapSettings& s) {
  s["server_address"] = Trimmed(u.server_address);
  s["server_port"] = u.server_port;
  s["user_id"] = Trimmed(u.uuid);
  // VLESS always gets TLS on and mode "packet-up". Transport defaults to "xhttp" and path to "/".
  s["transport"] = TrimmedOr(u.transport, "xhttp");
  s["tls_enabled"] = true;
  s["tls_server_name"] = Trimmed(u.tls_server_name);
  s["host"] = Trimmed(u.host);
  s["path"] = TrimmedOr(u.path, "/");
  s["mode"] = "packet-up";
  s["tun_address"] = TrimmedOr(u.tun_address, kDefaultTunAddress);
}

void SetTrojanSettings(const L3UplinkConfig& u, BootstrapSettings& s) {
  s["server_address"] = Trimmed(u.server_address);
  s["server_port"] = u.server_port;
  s["password"] = Trimmed(u.password);
  s["transport"] = TrimmedOr(u.transport, "tcp");
  s["tls_server_name"] = Trimmed(u.tls_server_name);
  s["host"] = Trimmed(u.host);
  // For Trojan, the uplink's path is written as "ws_path", and transport defaults to "tcp".
  s["ws_path"] = TrimmedOr(u.path, "/");
  s["tun_address"] = TrimmedOr(u.tun_address, kDefaultTunAddress);
}

void SetHysteriaSettings(const L3UplinkConfig& u, BootstrapSettings& s) {
  // Hysteria takes a single host:port server string instead of separate address and port fields.
  s["server"] = HysteriaServer(u);
  s["auth_password"] = Trimmed(u.password);
  s["obfs_password"] = Trimmed(u.obfs_password);
  s["tls_sni"] = Trimmed(u.tls_server_name);
  s["tun_address"] = TrimmedOr(u.tun_address, kDefaultTunAddress);
}

bool IsBootstrapUplinkType(std::string_view type) {
  // Only these three types produce bootstrap entries. Enabled uplinks of any other type are
  // skipped by the builder.
  return type == "hysteria_l3" || type == "trojan_l3" || type == "vless_l3";
}

// The uplink's two entries: its web-admin configuration and wg-admin's tunnel.
void AddUplink(const L3UplinkConfig& uplink, WebAdminFile& web_admin, WGAdminFile& wg_admin) {
  const std::string iface = Trimmed(uplink.interface_name);
  // Example: interface "hy0" gives id "installer-hy0", tunnel unit
  // "webadmin-installer-hy0.service" and default name "L3 hy0".
  const std::string id = "installer-" + SafeBootstrapID(iface);
  const std::string name = TrimmedOr(uplink.name, "L3 " + iface);
  const std::string dns_resolver_ip = Trimmed(uplink.dns_resolver_ip);

  WebAdminConfig config;
  config.name = name;
  config.type = uplink.type;
  config.protocol = "tcp";
  config.mode = "l3_uplink";
  config.interface_name = iface;
  config.mtu = uplink.mtu == 0 ? kDefaultUplinkMtu : uplink.mtu;
  config.dns_resolver_ip = dns_resolver_ip;
  config.dns_resolver_auto = uplink.dns_resolver_auto;
  config.probe_targets = Trimmed(uplink.probe_targets);
  config.settings = L3Settings(uplink);
  // The same id goes into the web-admin settings and the tunnel's external_id. It is set after
  // L3Settings, so an operator's own "bootstrap_id" pair is overwritten.
  config.settings["bootstrap_id"] = id;
  web_admin.entries.push_back(std::move(config));

  ExternalTunnel tunnel;
  tunnel.name = name;
  tunnel.interface_name = iface;
  tunnel.external_id = id;
  tunnel.external_unit = "webadmin-" + id + ".service";
  tunnel.dns_resolver_ip = dns_resolver_ip;
  tunnel.dns_resolver_auto = uplink.dns_resolver_auto;
  wg_admin.entries.push_back(std::move(tunnel));
}

WebAdminConfig PortForward(const WebTunnelConfig& tunnel) {
  WebAdminConfig config;
  config.name = Trimmed(tunnel.name);
  config.type = tunnel.type;
  // Blank hosts fall back to loopback and a blank protocol to "tcp". The ports are copied as they
  // stand.
  config.local_host = TrimmedOr(tunnel.local_host, kLoopback);
  config.local_port = tunnel.local_port;
  config.remote_host = TrimmedOr(tunnel.remote_host, kLoopback);
  config.remote_port = tunnel.remote_port;
  config.protocol = TrimmedOr(tunnel.protocol, "tcp");
  config.mode = "port_forward";
  config.settings = WebTunnelSettings(tunnel);
  return config;
}

}  // namespace

std::string BuildWGAdminPeerSeed(const wizard::List<wizard::WGPeer>& peers) {
  wizard::List<SeedPeer> seed;
  // MarkPresent is called before the loop, so it runs even when no peer qualifies.
  seed.MarkPresent();
  for (const wizard::WGPeer& peer : peers) {
    if (!IsSeededPeer(peer)) continue;
    seed.push_back({.name = peer.name,
                    .public_key = peer.public_key,
                    .private_key = peer.private_key,
                    .allocated_ip = peer.allowed_ips.substr(0, peer.allowed_ips.find('/')),
                    .persistent_keepalive = peer.keepalive == 0 ? kDefaultKeepalive : peer.keepalive});
  }
  return FileText(seed);
}

WebAdminBootstrapFiles BuildWebAdminBootstrapFiles(const wizard::List<L3UplinkConfig>& l3_uplinks,
                                                   const wizard::List<WebTunnelConfig>& web_tunnels,
                                                   std::chrono::system_clock::time_point now) {
  WebAdminFile web_admin;
  WGAdminFile wg_admin;
  // Both files carry the same local RFC 3339 timestamp, taken from one point in time.
  web_admin.exported_at = wg_admin.exported_at = Rfc3339Local(std::chrono::system_clock::to_time_t(now));
  for (const L3UplinkConfig& uplink : l3_uplinks) {
    // An uplink is skipped when it is disabled, has a blank interface, or is of a type outside the
    // three L3 types.
    if (!uplink.enabled || wizard::TrimSpace(uplink.interface_name).empty()) continue;
    if (!IsBootstrapUplinkType(uplink.type)) continue;
    AddUplink(uplink, web_admin, wg_admin);
  }
  for (const WebTunnelConfig& tunnel : web_tunnels) {
    // Only enabled "trojan_port_forward" tunnels with a non-blank name become entries, and they go
    // to web-admin alone.
    if (!tunnel.enabled || tunnel.type != "trojan_port_forward" || wizard::TrimSpace(tunnel.name).empty()) continue;
    web_admin.entries.push_back(PortForward(tunnel));
  }
  // wg-admin entries only ever come with uplink entries, so when web-admin has none both texts are
  // returned empty.
  if (web_admin.entries.empty()) return {};
  return {FileText(web_admin), FileText(wg_admin)};
}

WebAdminBootstrapFiles BuildWebAdminBootstrapFiles(const wizard::List<L3UplinkConfig>& l3_uplinks,
                                                   const wizard::List<WebTunnelConfig>& web_tunnels) {
  // This overload stamps the files with the current time. The other overload takes the time as an
  // argument so the output can be made fixed.
  return BuildWebAdminBootstrapFiles(l3_uplinks, web_tunnels, std::chrono::system_clock::now());
}

BootstrapSettings L3Settings(const L3UplinkConfig& uplink) {
  // At most one of the three setters matches. Any other type keeps only the operator's own pairs.
  BootstrapSettings settings = OwnSettings(uplink.settings);
  if (uplink.type == "vless_l3") SetVlessSettings(uplink, settings);
  if (uplink.type == "trojan_l3") SetTrojanSettings(uplink, settings);
  if (uplink.type == "hysteria_l3") SetHysteriaSettings(uplink, settings);
  return settings;
}

BootstrapSettings WebTunnelSettings(const WebTunnelConfig& tunnel) {
  BootstrapSettings s = OwnSettings(tunnel.settings);
  // The transport is written under both "transport" and "network". The path defaults to "/app-ip"
  // here, unlike the "/" used for Trojan uplinks.
  const std::string transport = TrimmedOr(tunnel.transport, "tcp");
  s["server_address"] = Trimmed(tunnel.server_address);
  s["server_port"] = tunnel.server_port;
  s["password"] = Trimmed(tunnel.password);
  s["transport"] = transport;
  s["network"] = transport;
  s["tls_server_name"] = Trimmed(tunnel.tls_server_name);
  s["host"] = Trimmed(tunnel.host);
  s["ws_path"] = TrimmedOr(tunnel.path, "/app-ip");
  return s;
}

std::string SafeBootstrapID(std::string_view text) {
  const std::string id = ReplaceNonNameCharacters(wizard::TrimSpace(text), '-');
  // Text that is blank, or that becomes empty after replacement, gives "l3", so AddUplink's id is
  // never just "installer-".
  return id.empty() ? "l3" : id;
}

}  // namespace brenlo::install::steps
