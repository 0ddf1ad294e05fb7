/*
 * Builds the fresh wizard state: fixed defaults for every service, panel and firewall section,
 * plus three randomly picked private subnets for WireGuard and the two OpenVPN servers.
 * ChooseVPNSubnets draws the three subnets through one shared taken-set. ApplyDefaults writes the
 * per-service sections first and then copies them into the unified vpn and main sections.
 * FreshStateData and NewState wrap these two steps for callers.
 */
#include "wizard/defaults.h"

#include <array>
#include <set>

namespace brenlo::wizard {
namespace {

constexpr int kSubnetAttempts = 64;
constexpr std::string_view kDefaultTimezone = "Europe/Moscow";
constexpr std::string_view kVPNNetmask = "255.255.255.0";

struct Subnet {
  std::string network;  // 172.X.Y.0
  std::string host;     // 172.X.Y.1/24
};

// One subnet not yet in `taken`; nullopt when the source fails or 64 tries collide.
std::optional<Subnet> PickSubnet(const generate::RandomReader& random, std::set<std::string>& taken) {
  for (int attempt = 0; attempt < kSubnetAttempts; ++attempt) {
    std::array<unsigned char, 2> bytes{};
    if (!random(bytes).ok()) return std::nullopt;
    const std::string prefix =
        "172." + std::to_string((bytes[0] & 0x0F) | 0x10) + "." + std::to_string(bytes[1]) + ".";
    // A network that was already drawn is retried rather than returned, which keeps the three
    // subnets pairwise different.
    if (!taken.insert(prefix + "0").second) continue;
    return Subnet{prefix + "0", prefix + "1/24"};
  }
  return std::nullopt;
}

// Copies the server's transport and addressing into a listener entry with the given enabled flag.
OpenVPNListener Listener(bool enabled, const OpenVPNConfig& server) {
  return OpenVPNListener{enabled,          server.proto,   server.port, server.device,
                         server.tun_iface, server.network, server.netmask};
}

void ApplyOpenVPNDefaults(OpenVPNConfig& server, std::string_view proto, std::string_view tun,
                          const std::string& network) {
  server.port = 3344;
  server.proto = proto;
  server.device = "tun";
  server.tun_iface = tun;
  server.network = network;
  server.netmask = kVPNNetmask;
}

void ApplyServiceDefaults(StateData& d) {
  d.hysteria.listen = ":443";
  d.hysteria.obfs_type = "salamander";
  d.hysteria.tls_source = "certbot";
  d.hysteria.socks5_listen = "127.0.0.1:1080";
  d.hysteria.http_listen = "127.0.0.1:8080";
  d.hysteria.tun_name = "hytun0";

  d.xray.transport_mode = "packet-up";
  d.xray.listen_ip = "127.0.0.1";
  d.xray.listen_port = 10000;
  d.xray.path = "/app-tcp";
  d.xray.public_port = 8443;
  d.xray.security = "tls";
  d.xray.tls_source = "certbot";

  d.trojan.public_port = 9444;
  d.trojan.transport = "tcp";
  d.trojan.path = "/app-ip";

  d.stunnel.accept_port = 4433;
  d.stunnel.tls_source = "certbot";

  d.mtproxy.variant = "telemt";
  d.mtproxy.port = 443;
  d.mtproxy.stats_port = 8888;
  d.mtproxy.workers = 1;
  d.mtproxy.tls_domain = kDefaultMTProxyTLSDomain;

  d.zabbix.variant = "agent2";
  d.zabbix.server_active = "127.0.0.1:10051";
  d.zabbix_proxy.mode = "active";
  d.zabbix_proxy.server = "127.0.0.1";
  d.certbot.method = "http";
}

void ApplyPanelDefaults(StateData& d) {
  d.admin_services.port = 443;
  d.admin_services.tls_mode = "self_signed";
  d.wg_admin.nginx_port = 80;
  d.web_admin.nginx_port = 80;
  d.web_admin.install_ssh = true;
  d.firewall.restore_ip_forward = true;
  d.firewall.nginx_port = 80;
  d.admin_group = "web-admin";
  d.ufw.auto_allow_current_ssh = true;
  d.ufw.disable_ipv6 = false;
}

void ApplyUnifiedDefaults(StateData& d) {
  // These are value copies taken now; later edits to the per-service sections do not reach the
  // unified ones.
  d.vpn.wireguard = d.wireguard;
  d.vpn.hysteria = d.hysteria;
  d.vpn.xray = d.xray;
  d.vpn.trojan = d.trojan;
  d.vpn.stunnel = d.stunnel;
  // The TCP server's listener starts enabled and the UDP server's starts disabled.
  d.vpn.openvpn.listeners = List<OpenVPNListener>{Listener(true, d.openvpn_tcp), Listener(false, d.openvpn_udp)};

  d.main.node.timezone = kDefaultTimezone;
  d.main.panels.https_port = 443;
  d.main.panels.tls_mode = "self_signed";
  d.main.panels.main_admin = true;
  d.main.panels.nginx_enabled = true;
  d.main.firewall.restore_ip_forward = true;
  d.main.access.auto_allow_ssh = true;
  d.main.access.disable_ipv6 = false;
}

}  // namespace

VPNSubnets FallbackVPNSubnets() { return VPNSubnets{"10.66.67.1/24", "10.8.0.0", "10.9.0.0"}; }

VPNSubnets ChooseVPNSubnets(const generate::RandomReader& random) {
  std::set<std::string> taken;
  auto wireguard = PickSubnet(random, taken);
  // Each pick runs only when the previous one succeeded. A failure anywhere yields the whole
  // fallback set, never a mix of random and fixed subnets.
  auto tcp = wireguard ? PickSubnet(random, taken) : std::nullopt;
  auto udp = tcp ? PickSubnet(random, taken) : std::nullopt;
  if (!udp) return FallbackVPNSubnets();
  return VPNSubnets{wireguard->host, tcp->network, udp->network};
}

void ApplyDefaults(StateData& d, const VPNSubnets& subnets) {
  d.current_step = "profile";
  d.system.timezone = kDefaultTimezone;

  d.wireguard.iface = "wg0";
  d.wireguard.listen_port = 51820;
  d.wireguard.mtu = 1200;
  d.wireguard.address_cidr = subnets.wireguard_cidr;
  ApplyOpenVPNDefaults(d.openvpn_tcp, "tcp", "tun0", subnets.openvpn_tcp_network);
  ApplyOpenVPNDefaults(d.openvpn_udp, "udp", "tun1", subnets.openvpn_udp_network);

  // These calls must follow the WireGuard and OpenVPN settings above and come before the unified
  // copies, which snapshot all of these sections.
  ApplyServiceDefaults(d);
  ApplyPanelDefaults(d);
  // The unified sections start as copies, so they carry the same random subnets.
  ApplyUnifiedDefaults(d);
}

StateData FreshStateData(const generate::RandomReader& random) {
  StateData data;
  // Each call draws new subnets, so two fresh records may differ.
  ApplyDefaults(data, ChooseVPNSubnets(random));
  return data;
}

std::unique_ptr<State> NewState(const generate::RandomReader& random) {
  return std::make_unique<State>(FreshStateData(random));
}

}  // namespace brenlo::wizard
