/*
 * Builds the web-admin panel's import files from the installer state. Tunnels checks pairs of
 * selected VPN components and builds one TunnelEntry for each pair that is allowed; each builder
 * fills a Settings map and wraps it through PortForward or Uplink. Every port-forward takes its
 * panel-side port from one LocalPorts drawn from the seed, so the order in which tunnels are added
 * decides which tunnel gets which port. BuildWebAdminTunnels puts all entries into one ImportFile
 * and each entry into a file of its own. All files share exported_at and source, and FileText
 * serialises each one.
 */
#include "report/web_admin_tunnels.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "common/local_time.h"
#include "report/client_files.h"
#include "report/file_names.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::report {
namespace {

using wizard::Json;
using wizard::StateData;

// A tunnel's settings: a wizard::Map writes its keys in ascending byte order, so the
// settings of every kind read the same way whatever order they are filled in.
using Settings = wizard::Map<Json>;

// Prefix of every file name returned, so the bundle unpacks into one folder.
constexpr std::string_view kDirectory = "web-admin-tunnels/";
constexpr std::string_view kAllTunnelsLabel = "web-admin: все туннели (импорт)";
constexpr std::string_view kLabelPrefix = "web-admin: ";
// The host written when the state knows neither a domain nor a public address.
constexpr std::string_view kServerHostPlaceholder = "SERVER_HOST";
constexpr std::string_view kLoopback = "127.0.0.1";

// Both ends are inclusive for std::uniform_int_distribution, so 40000 ports can be drawn.
constexpr int64_t kLocalPortFirst = 20000;
constexpr int64_t kLocalPortLast = 59999;
constexpr int64_t kStunnelDefaultAcceptPort = 4433;
constexpr int64_t kHysteriaDefaultPort = 443;
constexpr int64_t kSshPort = 22;
constexpr int64_t kBandwidthMbps = 1000;
constexpr int64_t kUplinkMtu = 1280;
constexpr std::string_view kUplinkProbeTargets = "1.1.1.1, 9.9.9.9";

// One entry of the import file.
struct TunnelEntry {
  // Port-forwards leave mode, interface_name, mtu and probe_targets at their defaults and only
  // Uplink sets them; these are the fields marked kOmitEmpty below.
  std::string name;
  std::string type;
  std::string local_host;
  int64_t local_port = 0;
  std::string remote_host;
  int64_t remote_port = 0;
  std::string protocol;
  std::string mode;
  std::string interface_name;
  int64_t mtu = 0;
  bool dns_resolver_auto = false;
  std::string probe_targets;
  bool enabled = false;  // the operator switches a tunnel on in the panel
  Settings settings;

  // Pairs each member with its JSON key for wizard::ToJson.
  static constexpr auto JsonFields() {
    using R = TunnelEntry;
    using wizard::Field;
    using wizard::kOmitEmpty;
    return std::tuple{Field("name", &R::name),
                      Field("type", &R::type),
                      Field("local_host", &R::local_host),
                      Field("local_port", &R::local_port),
                      Field("remote_host", &R::remote_host),
                      Field("remote_port", &R::remote_port),
                      Field("protocol", &R::protocol),
                      Field("mode", &R::mode, kOmitEmpty),
                      Field("interface_name", &R::interface_name, kOmitEmpty),
                      Field("mtu", &R::mtu, kOmitEmpty),
                      Field("dns_resolver_auto", &R::dns_resolver_auto),
                      Field("probe_targets", &R::probe_targets, kOmitEmpty),
                      Field("enabled", &R::enabled),
                      Field("settings", &R::settings)};
  }
};

// The import file: who exported it and when, and its tunnels.
struct ImportFile {
  // Every file written carries this kind and version; only exported_at, source and configs differ
  // between bundles.
  std::string kind = "web-admin";
  int64_t version = 1;
  std::string exported_at;
  std::string source;
  wizard::List<TunnelEntry> configs;

  static constexpr auto JsonFields() {
    using R = ImportFile;
    using wizard::Field;
    return std::tuple{Field("kind", &R::kind), Field("version", &R::version),
                      Field("exported_at", &R::exported_at), Field("source", &R::source),
                      Field("configs", &R::configs)};
  }
};

// Panel-side ports: uniform over the range, none twice in one bundle.
class LocalPorts {
 public:
  // One seed always gives the same port sequence with the same standard library, because both the
  // engine and the set start fresh for each bundle.
  explicit LocalPorts(uint64_t seed) : random_(seed) {}

  // Draws again until it finds a port not yet taken. A bundle asks for at most nine ports
  // (stunnel, xray H3, ssh, two Hysteria, two Trojan, two TUIC), so repeats are rare and the loop
  // ends.
  int64_t Next() {
    for (;;) {
      const int64_t port = range_(random_);
      if (taken_.insert(port).second) return port;
    }
  }

 private:
  std::mt19937_64 random_;
  std::uniform_int_distribution<int64_t> range_{kLocalPortFirst, kLocalPortLast};
  std::set<int64_t> taken_;
};

// The server host of every tunnel: the domain, else the public address.
std::string TunnelHost(const wizard::SystemConfig& system) {
  std::string host = TrojanServerAddress(system);
  return host.empty() ? std::string(kServerHostPlaceholder) : host;
}

// The SSH account of the panel: a sudoer first, else the first account, else admin.
std::string SshUser(const wizard::List<wizard::OSUser>& users) {
  for (const wizard::OSUser& user : users) {
    if (user.sudoer && !user.username.empty()) return user.username;
  }
  // With no users, or a first user whose name is empty, the account falls back to "admin".
  if (!users.empty() && !users.front().username.empty()) return users.front().username;
  return "admin";
}

// The HTTP/3 (offset 2) and TUIC (offset 3) listeners sit next to Xray's public port,
// which is 8443 when the state holds none.
int64_t XrayNeighbourPort(int64_t public_port, int64_t offset) {
  // For example, public_port 9000 with offset 3 gives 9003; public_port 0 with offset 2 gives 8443
  // + 2 = 8445.
  return (public_port == 0 ? wizard::kXrayDefaultPublicPort : public_port) + offset;
}

std::string OrDefault(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

TunnelEntry PortForward(std::string name, std::string type, std::string protocol, int64_t local_port,
                        std::string remote_host, int64_t remote_port, Settings settings) {
  TunnelEntry entry;
  entry.name = std::move(name);
  entry.type = std::move(type);
  // The panel side always listens on loopback; only the port differs from tunnel to tunnel.
  entry.local_host = kLoopback;
  entry.local_port = local_port;
  entry.remote_host = std::move(remote_host);
  entry.remote_port = remote_port;
  entry.protocol = std::move(protocol);
  entry.settings = std::move(settings);
  return entry;
}

TunnelEntry Uplink(std::string name, std::string type, std::string protocol, std::string interface_name,
                   Settings settings) {
  TunnelEntry entry;
  entry.name = std::move(name);
  entry.type = std::move(type);
  entry.protocol = std::move(protocol);
  entry.mode = "l3_uplink";
  entry.interface_name = std::move(interface_name);
  entry.mtu = kUplinkMtu;
  entry.dns_resolver_auto = true;
  entry.probe_targets = kUplinkProbeTargets;
  entry.settings = std::move(settings);
  return entry;
}

// stunnel's own TLS front on this server, in front of OpenVPN TCP.
TunnelEntry StunnelTunnel(const StateData& state, const std::string& host, int64_t local_port) {
  // An accept port of zero means the state holds none, so 4433 is used; the same port is both the
  // TLS connect port and the forward's remote port.
  const int64_t port = state.stunnel.accept_port == 0 ? kStunnelDefaultAcceptPort : state.stunnel.accept_port;
  Settings s;
  s["connect_host"] = host;
  s["connect_port"] = port;
  s["sni"] = host;
  s["verify_chain"] = true;
  s["ca_file"] = "/etc/ssl/certs/ca-certificates.crt";
  s["check_host"] = host;
  s["disable_sslv2"] = true;
  s["disable_sslv3"] = true;
  s["ciphers"] = "HIGH:!aNULL:!MD5";
  s["debug"] = "info";
  // Unlike the other port-forwards, the remote end here is the stunnel front itself on the server
  // host, not a loopback listener.
  return PortForward("stunnel → OpenVPN TCP", "stunnel", "tcp", local_port, host, port, std::move(s));
}

// VLESS over XHTTP on HTTP/3 to OpenVPN TCP.
TunnelEntry XrayH3Tunnel(const StateData& state, const std::string& host, int64_t local_port) {
  const wizard::XrayConfig& xray = state.xray;
  // SNI and Host use the public host when one is set, else the tunnel host, which may be the
  // SERVER_HOST placeholder.
  const std::string tls_host = OrDefault(xray.public_host, host);
  Settings s;
  s["server_address"] = host;
  s["server_port"] = XrayNeighbourPort(xray.public_port, 2);
  s["user_id"] = xray.client_uuid;
  s["security"] = "tls";
  s["tls_server_name"] = tls_host;
  s["host"] = tls_host;
  s["path"] = OrDefault(xray.h3_path, wizard::kXrayDefaultH3Path);
  s["mode"] = OrDefault(xray.transport_mode, "packet-up");
  s["use_h3"] = true;
  s["loglevel"] = "warning";
  // Loopback plus the OpenVPN TCP port is the target as seen from the server side of the proxy.
  return PortForward("xray H3 → OpenVPN TCP", "xray_openvpn_tcp", "tcp", local_port, std::string(kLoopback),
                     state.openvpn_tcp.port, std::move(s));
}

// An SSH port-forward to OpenVPN TCP; the credentials are entered in the panel.
TunnelEntry SshTunnel(const StateData& state, const std::string& host, int64_t local_port) {
  Settings s;
  s["ssh_host"] = host;
  s["ssh_port"] = kSshPort;
  s["ssh_user"] = SshUser(state.users);
  // Left empty so the panel has the fields for the operator to fill; the server never writes a
  // secret here.
  s["ssh_password"] = "";
  s["ssh_key_passphrase"] = "";
  s["ssh_private_key"] = "";
  return PortForward("ssh → OpenVPN TCP", "ssh_openvpn_tcp", "tcp", local_port, std::string(kLoopback),
                     state.openvpn_tcp.port, std::move(s));
}

// Hysteria's connection settings, shared by its port-forward and its uplink.
Settings HysteriaSettings(const StateData& state, const std::string& host, int64_t hysteria_port) {
  Settings s;
  s["server"] = JoinHostPort(host, std::to_string(hysteria_port));
  s["auth_password"] = state.hysteria.auth_password;
  s["tls_sni"] = host;
  s["obfs_password"] = state.hysteria.obfs_password;
  s["bandwidth_up"] = kBandwidthMbps;
  s["bandwidth_down"] = kBandwidthMbps;
  return s;
}

TunnelEntry HysteriaTunnel(const StateData& state, std::string name, const std::string& host, int64_t remote_port,
                           int64_t local_port, int64_t hysteria_port) {
  Settings s = HysteriaSettings(state, host, hysteria_port);
  // Only the port-forward adds the UDP timeout; the uplink shares just the connection settings.
  s["udp_timeout_sec"] = 60;
  return PortForward(std::move(name), "hysteria", "udp", local_port, std::string(kLoopback), remote_port,
                     std::move(s));
}

TunnelEntry TrojanTunnel(const StateData& state, std::string name, const std::string& host, int64_t remote_port,
                         int64_t local_port) {
  const wizard::TrojanConfig& trojan = state.trojan;
  // An empty transport counts as "tcp", so the ws-only keys below are skipped.
  const std::string network = OrDefault(trojan.transport, "tcp");
  Settings s;
  s["server_address"] = host;
  // Empty values are completed the way the Trojan step completes the server's, so the
  // tunnel reaches the server as it was installed.
  s["server_port"] = trojan.public_port == 0 ? wizard::kTrojanDefaultPublicPort : trojan.public_port;
  s["password"] = trojan.password;
  s["network"] = network;
  s["tls_server_name"] = host;
  s["loglevel"] = "warning";
  // The WebSocket host and path mean nothing to the other transports.
  if (network == "ws") {
    // An empty public host falls back to the tunnel host, the same way tls_host does for Xray.
    s["host"] = trojan.public_host.empty() ? host : trojan.public_host;
    s["ws_path"] = OrDefault(trojan.path, wizard::kTrojanDefaultPath);
  }
  return PortForward(std::move(name), "trojan_port_forward", "tcp", local_port, std::string(kLoopback), remote_port,
                     std::move(s));
}

TunnelEntry TuicTunnel(const StateData& state, std::string name, const std::string& host, int64_t remote_port,
                       int64_t local_port) {
  Settings s;
  s["server_address"] = host;
  s["server_port"] = XrayNeighbourPort(state.xray.public_port, 3);
  s["uuid"] = state.xray.tuic_uuid;
  s["password"] = state.xray.tuic_password;
  s["tls_server_name"] = host;
  s["congestion_control"] = "bbr";
  // The TUIC proxy on the server relays to loopback at the same port that the forward's
  // remote_port names.
  s["target_host"] = kLoopback;
  s["target_port"] = remote_port;
  s["loglevel"] = "warn";
  return PortForward(std::move(name), "tuic_port_forward", "udp", local_port, std::string(kLoopback), remote_port,
                     std::move(s));
}

// The uplinks' tunnel addresses are assigned in the panel.
TunnelEntry HysteriaUplink(const StateData& state, const std::string& host, int64_t hysteria_port) {
  Settings s = HysteriaSettings(state, host, hysteria_port);
  s["tun_address"] = "";
  // The tunnel address stays empty for the operator to assign; the interface is always hy0.
  return Uplink("hysteria L3 uplink", "hysteria_l3", "tcp", "hy0", std::move(s));
}

TunnelEntry TuicUplink(const StateData& state, const std::string& host, const std::string& interface_name) {
  Settings s;
  s["server_address"] = host;
  // Copied from the state as it is, so it is empty when the state holds no public address.
  s["server_ip"] = state.system.public_ip;
  s["server_port"] = XrayNeighbourPort(state.xray.public_port, 3);
  s["uuid"] = state.xray.tuic_uuid;
  s["password"] = state.xray.tuic_password;
  s["tls_server_name"] = OrDefault(state.xray.public_host, host);
  s["tls_insecure"] = false;
  s["tun_address"] = "";
  // For example, "vl0" gives the name "tuic L3 uplink (vl0)", so the two TUIC uplinks get distinct
  // names and file names.
  return Uplink("tuic L3 uplink (" + interface_name + ")", "tuic_l3", "udp", interface_name, std::move(s));
}

// The tunnels that the selected services allow, in the panel's order; each
// port-forward draws its local port as it is added.
std::vector<TunnelEntry> Tunnels(const StateData& state, LocalPorts& ports) {
  const wizard::VPNComponentSelection& on = state.vpn_components;
  const std::string host = TunnelHost(state.system);
  const int64_t hysteria_port = ParsePort(state.hysteria.listen, kHysteriaDefaultPort);
  const int64_t openvpn_tcp = state.openvpn_tcp.port;
  const int64_t openvpn_udp = state.openvpn_udp.port;
  const int64_t wireguard = state.wireguard.listen_port;

  std::vector<TunnelEntry> out;
  // Each Next call happens only when its condition holds. With the same seed, switching one
  // component on or off therefore shifts the ports of every port-forward added after it.
  if (on.stunnel && on.openvpn_tcp) out.push_back(StunnelTunnel(state, host, ports.Next()));
  if (on.xray && on.openvpn_tcp) out.push_back(XrayH3Tunnel(state, host, ports.Next()));
  if (on.openvpn_tcp) out.push_back(SshTunnel(state, host, ports.Next()));
  if (on.hysteria && on.openvpn_udp) {
    out.push_back(HysteriaTunnel(state, "hysteria → OpenVPN UDP", host, openvpn_udp, ports.Next(), hysteria_port));
  }
  if (on.hysteria && on.wireguard) {
    out.push_back(HysteriaTunnel(state, "hysteria → WireGuard", host, wireguard, ports.Next(), hysteria_port));
  }
  if (on.trojan && on.openvpn_tcp) {
    out.push_back(TrojanTunnel(state, "trojan → OpenVPN TCP", host, openvpn_tcp, ports.Next()));
  }
  if (on.trojan && on.wireguard) {
    out.push_back(TrojanTunnel(state, "trojan → WireGuard", host, wireguard, ports.Next()));
  }
  if (on.xray && on.wireguard) out.push_back(TuicTunnel(state, "TUIC → WireGuard", host, wireguard, ports.Next()));
  if (on.xray && on.openvpn_udp) {
    out.push_back(TuicTunnel(state, "TUIC → OpenVPN UDP", host, openvpn_udp, ports.Next()));
  }
  // Uplinks draw no local port, so they come after every port-forward and leave the port sequence
  // alone.
  if (on.hysteria) out.push_back(HysteriaUplink(state, host, hysteria_port));
  if (on.xray) {
    out.push_back(TuicUplink(state, host, "vl0"));
    out.push_back(TuicUplink(state, host, "tr0"));
  }
  return out;
}

// Two-space indentation, no final line feed. "<", ">" and "&" inside texts are
// written as \u escapes so that the report's HTML can carry the file as it is.
std::string FileText(ImportFile file) {
  // Takes the file by value so callers can move in their copy of the frame.
  return wizard::DumpJson(wizard::ToJson(file), {.style = wizard::JsonStyle::kIndented});
}

}  // namespace

int64_t ParsePort(std::string_view text, int64_t default_port) {
  text = wizard::TrimSpace(text);
  const size_t colon = text.rfind(':');
  const std::string_view digits = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return default_port;
  int64_t port = 0;  // only digits: read whole unless too large
  // from_chars reports an error for a digit run too long for int64_t, and that case also falls
  // back to the default.
  if (std::from_chars(digits.data(), digits.data() + digits.size(), port).ec != std::errc()) return default_port;
  return port >= 1 && port <= 65535 ? port : default_port;
}

std::vector<wizard::ReportFile> BuildWebAdminTunnels(const StateData& state, const TunnelBuildOptions& options) {
  LocalPorts ports(options.seed);
  const std::vector<TunnelEntry> tunnels = Tunnels(state, ports);
  // When no tunnel is allowed, nothing is returned, not even all-tunnels.json.
  if (tunnels.empty()) return {};

  ImportFile frame;
  // Taken once, so every file of one bundle shows the same export time.
  frame.exported_at = Rfc3339Local(std::chrono::system_clock::to_time_t(options.now));
  frame.source = state.system.hostname;
  const std::string directory(kDirectory);

  // Copying the frame gives the combined file and each single file the same header fields.
  ImportFile all = frame;
  all.configs.assign(tunnels.begin(), tunnels.end());
  std::vector<wizard::ReportFile> files;
  // The combined file always comes first; the per-tunnel files follow in Tunnels' order.
  files.push_back({directory + "all-tunnels.json", FileText(std::move(all)), std::string(kAllTunnelsLabel)});
  for (const TunnelEntry& tunnel : tunnels) {
    ImportFile single = frame;
    single.configs.push_back(tunnel);
    // The path uses the sanitised name, but the label keeps the tunnel name as it is.
    files.push_back({directory + SanitizeFileName(tunnel.name) + ".json", FileText(std::move(single)),
                     std::string(kLabelPrefix) + tunnel.name});
  }
  return files;
}

std::vector<wizard::ReportFile> BuildWebAdminTunnels(const StateData& state) {
  const auto now = std::chrono::system_clock::now();
  // The clock's nanosecond count serves as the seed, so two calls almost always draw different
  // panel-side ports.
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  return BuildWebAdminTunnels(state, {.now = now, .seed = static_cast<uint64_t>(nanoseconds)});
}

}  // namespace brenlo::report
