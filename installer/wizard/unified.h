// The unified sections written by the current wizard pages (profile, main, vpn).
// They are translated into the per-service sections when an install starts.
#pragma once

#include <string>

#include "wizard/records.h"

namespace brenlo::wizard {

// The module choice of the first wizard page.
struct ProfileConfig {
  std::string preset;
  bool enable_vpn = false;
  bool enable_mon = false;
  bool enable_proxy = false;
  // These flags are separate fields from the like-named ones in MainPanelsConfig, StateData's
  // components and StateData's own wg_admin and web_admin sections; setting one leaves the others
  // as they were.
  bool wg_admin = false;
  bool web_admin = false;
  bool server_admin = false;

  // The strings in this tuple are the JSON keys of the section; renaming one changes what is read
  // and written, and, through the name rules of SecretTexts, whether its text is collected as a
  // secret.
  static constexpr auto JsonFields() {
    using R = ProfileConfig;
    return std::tuple{Field("preset", &R::preset),         Field("enable_vpn", &R::enable_vpn),
                      Field("enable_mon", &R::enable_mon), Field("enable_proxy", &R::enable_proxy),
                      Field("wg_admin", &R::wg_admin),     Field("web_admin", &R::web_admin),
                      Field("server_admin", &R::server_admin)};
  }
};

struct NetplanConfig {
  bool enabled = false;
  std::string iface;
  std::string mac;
  std::string address;  // CIDR
  std::string gateway;
  List<std::string> dns;

  static constexpr auto JsonFields() {
    using R = NetplanConfig;
    return std::tuple{Field("enabled", &R::enabled), Field("iface", &R::iface),
                      Field("mac", &R::mac),         Field("address", &R::address),
                      Field("gateway", &R::gateway), Field("dns", &R::dns)};
  }
};

struct MainNodeConfig {
  std::string role;  // "standalone", "primary" or "replica"
  std::string hostname;
  std::string timezone;
  std::string public_ip;
  std::string wan_iface;
  NetplanConfig netplan;

  // Encodes as one object whose "netplan" key holds the nested NetplanConfig object, so a node
  // reads as {"role": ..., "netplan": {"enabled": ..., ...}}.
  static constexpr auto JsonFields() {
    using R = MainNodeConfig;
    return std::tuple{Field("role", &R::role),           Field("hostname", &R::hostname),
                      Field("timezone", &R::timezone),   Field("public_ip", &R::public_ip),
                      Field("wan_iface", &R::wan_iface), Field("netplan", &R::netplan)};
  }
};

// Who may reach SSH, the panels and the VPN ports.
struct MainAccessConfig {
  // These three lists share their key names with MainFirewallConfig's lists, but they are distinct
  // fields, found under main.access and main.firewall.
  List<std::string> ssh_allowed;
  List<std::string> admin_allowed;
  List<std::string> vpn_allowed;
  std::string peer_ips;  // comma-separated addresses of the other cluster nodes
  bool open_ssh_to_world = false;
  bool auto_allow_ssh = false;
  bool disable_ipv6 = false;

  static constexpr auto JsonFields() {
    using R = MainAccessConfig;
    return std::tuple{Field("ssh_allowed", &R::ssh_allowed),
                      Field("admin_allowed", &R::admin_allowed),
                      Field("vpn_allowed", &R::vpn_allowed),
                      Field("peer_ips", &R::peer_ips),
                      Field("open_ssh_to_world", &R::open_ssh_to_world),
                      Field("auto_allow_ssh", &R::auto_allow_ssh),
                      Field("disable_ipv6", &R::disable_ipv6)};
  }
};

struct MainDomainConfig {
  // The key here is "primary_fqdn", not "primary_name" as in StateData, and direct_names sits at
  // main.domain.direct_names, apart from StateData's top-level direct_names.
  std::string primary_fqdn;
  List<std::string> direct_names;

  static constexpr auto JsonFields() {
    using R = MainDomainConfig;
    return std::tuple{Field("primary_fqdn", &R::primary_fqdn),
                      Field("direct_names", &R::direct_names)};
  }
};

struct MainTLSConfig {
  std::string mode;  // "self_signed", "certbot" or "upload"
  std::string email;
  std::string challenge;     // "http" or "dns"
  std::string dns_provider;  // "regru", "cloudflare", "route53" or "digitalocean"
  // Every text in this map is collected by SecretTexts, whatever its own key, because the map sits
  // under a key named "dns_creds"; a map {"CF_Token": "abc"} yields "abc", while the keys
  // themselves are not collected.
  Map<std::string> dns_creds;
  std::string cert_id;

  static constexpr auto JsonFields() {
    using R = MainTLSConfig;
    return std::tuple{Field("mode", &R::mode),           Field("email", &R::email),
                      Field("challenge", &R::challenge), Field("dns_provider", &R::dns_provider),
                      Field("dns_creds", &R::dns_creds), Field("cert_id", &R::cert_id)};
  }
};

struct MainFirewallConfig {
  std::string wan_iface;
  std::string wan_ip;
  List<std::string> ssh_allowed;
  List<std::string> admin_allowed;
  List<std::string> vpn_allowed;
  List<std::string> allowed_ports;
  List<FirewallIPAlias> ip_aliases;
  List<FirewallForwardRule> forward_rules;
  bool restore_ip_forward = false;

  static constexpr auto JsonFields() {
    using R = MainFirewallConfig;
    return std::tuple{Field("wan_iface", &R::wan_iface),
                      Field("wan_ip", &R::wan_ip),
                      Field("ssh_allowed", &R::ssh_allowed),
                      Field("admin_allowed", &R::admin_allowed),
                      Field("vpn_allowed", &R::vpn_allowed),
                      Field("allowed_ports", &R::allowed_ports),
                      Field("ip_aliases", &R::ip_aliases),
                      Field("forward_rules", &R::forward_rules),
                      Field("restore_ip_forward", &R::restore_ip_forward)};
  }
};

// Cluster membership inside the unified settings: the same keys as the cluster section.
using MainHAConfig = ClusterConfig;

struct MainServicesConfig {
  bool dnscrypt = false;  // the local DNS resolver
  bool mtproxy = false;
  bool zabbix_agent = false;
  // Switches only: this section holds no ports, keys or other settings of these services.
  bool zabbix_proxy = false;

  static constexpr auto JsonFields() {
    using R = MainServicesConfig;
    return std::tuple{Field("dnscrypt", &R::dnscrypt), Field("mtproxy", &R::mtproxy),
                      Field("zabbix_agent", &R::zabbix_agent), Field("zabbix_proxy", &R::zabbix_proxy)};
  }
};

// The administration panels and their HTTPS front door.
struct MainPanelsConfig {
  bool main_admin = false;
  bool wg_admin = false;
  bool web_admin = false;
  bool server_admin = false;
  bool firewall_admin = false;
  int64_t https_port = 0;
  std::string domain;
  std::string cert_id;
  // Unlike MainTLSConfig.mode, this mode also allows "reuse"; domain and cert_id here are separate
  // fields from main.domain and main.tls.cert_id.
  std::string tls_mode;  // "self_signed", "certbot", "upload" or "reuse"
  bool nginx_enabled = false;

  static constexpr auto JsonFields() {
    using R = MainPanelsConfig;
    return std::tuple{Field("main_admin", &R::main_admin),
                      Field("wg_admin", &R::wg_admin),
                      Field("web_admin", &R::web_admin),
                      Field("server_admin", &R::server_admin),
                      Field("firewall_admin", &R::firewall_admin),
                      Field("https_port", &R::https_port),
                      Field("domain", &R::domain),
                      Field("cert_id", &R::cert_id),
                      Field("tls_mode", &R::tls_mode),
                      Field("nginx_enabled", &R::nginx_enabled)};
  }
};

// The unified node settings.
struct MainConfig {
  bool enabled = false;
  MainNodeConfig node;
  MainAccessConfig access;
  MainDomainConfig domain;
  MainTLSConfig tls;
  MainFirewallConfig firewall;
  // Being ClusterConfig itself, this section encodes with the same keys as StateData's cluster, so
  // a value can be copied between main.ha and cluster as is.
  MainHAConfig ha;
  MainServicesConfig services;
  MainPanelsConfig panels;

  // Each nested section becomes a nested JSON object under its key, so for example the TLS
  // credentials live at main.tls.dns_creds in the encoded state.
  static constexpr auto JsonFields() {
    using R = MainConfig;
    return std::tuple{Field("enabled", &R::enabled),   Field("node", &R::node),
                      Field("access", &R::access),     Field("domain", &R::domain),
                      Field("tls", &R::tls),           Field("firewall", &R::firewall),
                      Field("ha", &R::ha),             Field("services", &R::services),
                      Field("panels", &R::panels)};
  }
};

// PKI shared by all OpenVPN listeners.
struct OpenVPNPKIConfig {
  // ca_key, server_key and tls_auth_key end in "_key", so SecretTexts collects their texts;
  // ca_cert, server_cert and dh_params match no secret name and are not collected.
  std::string ca_cert;
  std::string ca_key;
  std::string server_cert;
  std::string server_key;
  std::string dh_params;
  std::string tls_auth_key;

  static constexpr auto JsonFields() {
    using R = OpenVPNPKIConfig;
    return std::tuple{Field("ca_cert", &R::ca_cert),         Field("ca_key", &R::ca_key),
                      Field("server_cert", &R::server_cert), Field("server_key", &R::server_key),
                      Field("dh_params", &R::dh_params),     Field("tls_auth_key", &R::tls_auth_key)};
  }
};

struct OpenVPNListener {
  bool enabled = false;
  std::string proto;  // "tcp" or "udp"
  int64_t port = 0;
  std::string device;  // "tun"
  std::string tun_iface;
  // The listener's subnet is two texts, network and netmask, not one CIDR text as in
  // NetplanConfig.address.
  std::string network;
  std::string netmask;

  static constexpr auto JsonFields() {
    using R = OpenVPNListener;
    return std::tuple{Field("enabled", &R::enabled),     Field("proto", &R::proto),
                      Field("port", &R::port),           Field("device", &R::device),
                      Field("tun_iface", &R::tun_iface), Field("network", &R::network),
                      Field("netmask", &R::netmask)};
  }
};

struct OpenVPNUnifiedConfig {
  bool enabled = false;
  OpenVPNPKIConfig pki;
  List<OVPNCCDUser> users;
  // One entry per listener, told apart by proto, where StateData's per-service sections hold two
  // fixed configs, openvpn_tcp and openvpn_udp.
  List<OpenVPNListener> listeners;

  static constexpr auto JsonFields() {
    using R = OpenVPNUnifiedConfig;
    return std::tuple{Field("enabled", &R::enabled), Field("pki", &R::pki),
                      Field("users", &R::users), Field("listeners", &R::listeners)};
  }
};

// An L3 uplink of this node.
struct L3UplinkConfig {
  bool enabled = false;
  std::string name;
  std::string type;  // "hysteria_l3", "trojan_l3" or "vless_l3"
  std::string interface_name;
  int64_t mtu = 0;
  std::string dns_resolver_ip;
  bool dns_resolver_auto = false;
  std::string probe_targets;   // comma-separated
  std::string server;          // Hysteria 2 kind
  std::string server_address;  // Trojan and VLESS kinds
  int64_t server_port = 0;
  // password and obfs_password are collected by SecretTexts because their names hold "password";
  // uuid and the other texts here match no secret name and are not.
  std::string password;
  std::string uuid;
  std::string tls_server_name;
  std::string transport;  // "tcp", "ws" or "xhttp"
  std::string host;
  std::string path;
  std::string obfs_password;
  std::string tun_address;
  // Name rules apply inside this map as well: an entry keyed "auth_password" is collected by
  // SecretTexts, one keyed "mode" is not.
  Map<std::string> settings;

  // settings alone carries kOmitEmpty, so an empty map leaves the key out of the encoded object
  // rather than writing an empty object.
  static constexpr auto JsonFields() {
    using R = L3UplinkConfig;
    return std::tuple{Field("enabled", &R::enabled),
                      Field("name", &R::name),
                      Field("type", &R::type),
                      Field("interface_name", &R::interface_name),
                      Field("mtu", &R::mtu),
                      Field("dns_resolver_ip", &R::dns_resolver_ip),
                      Field("dns_resolver_auto", &R::dns_resolver_auto),
                      Field("probe_targets", &R::probe_targets),
                      Field("server", &R::server),
                      Field("server_address", &R::server_address),
                      Field("server_port", &R::server_port),
                      Field("password", &R::password),
                      Field("uuid", &R::uuid),
                      Field("tls_server_name", &R::tls_server_name),
                      Field("transport", &R::transport),
                      Field("host", &R::host),
                      Field("path", &R::path),
                      Field("obfs_password", &R::obfs_password),
                      Field("tun_address", &R::tun_address),
                      Field("settings", &R::settings, kOmitEmpty)};
  }
};

// A client tunnel prepared for the web-admin panel.
struct WebTunnelConfig {
  bool enabled = false;
  std::string name;
  std::string type;
  std::string local_host;
  int64_t local_port = 0;
  std::string remote_host;
  int64_t remote_port = 0;
  std::string protocol;
  std::string server_address;
  int64_t server_port = 0;
  // The only field here named as a secret; it is collected by SecretTexts, as is any entry of
  // settings whose key matches the name rules.
  std::string password;
  std::string transport;
  std::string tls_server_name;
  std::string host;
  std::string path;
  Map<std::string> settings;

  static constexpr auto JsonFields() {
    using R = WebTunnelConfig;
    return std::tuple{Field("enabled", &R::enabled),
                      Field("name", &R::name),
                      Field("type", &R::type),
                      Field("local_host", &R::local_host),
                      Field("local_port", &R::local_port),
                      Field("remote_host", &R::remote_host),
                      Field("remote_port", &R::remote_port),
                      Field("protocol", &R::protocol),
                      Field("server_address", &R::server_address),
                      Field("server_port", &R::server_port),
                      Field("password", &R::password),
                      Field("transport", &R::transport),
                      Field("tls_server_name", &R::tls_server_name),
                      Field("host", &R::host),
                      Field("path", &R::path),
                      Field("settings", &R::settings, kOmitEmpty)};
  }
};

// The unified VPN settings.
struct VPNModuleConfig {
  // Separate from ProfileConfig.enable_vpn; both default to false.
  bool enabled = false;
  // These five use the same record types as StateData's top-level wireguard, hysteria, xray,
  // trojan and stunnel; the two copies are separate values.
  WireGuardConfig wireguard;
  OpenVPNUnifiedConfig openvpn;
  HysteriaConfig hysteria;
  XrayConfig xray;
  TrojanConfig trojan;
  StunnelConfig stunnel;
  // The lists may hold any number of uplinks and tunnels, each with its own enabled flag, so an
  // entry can be kept but switched off.
  List<L3UplinkConfig> l3_uplinks;
  List<WebTunnelConfig> web_tunnels;

  // In this struct each key matches its member's name, so the JSON path of any setting can be read
  // off the member path, for example vpn.openvpn.pki.ca_key.
  static constexpr auto JsonFields() {
    using R = VPNModuleConfig;
    return std::tuple{Field("enabled", &R::enabled),       Field("wireguard", &R::wireguard),
                      Field("openvpn", &R::openvpn),       Field("hysteria", &R::hysteria),
                      Field("xray", &R::xray),             Field("trojan", &R::trojan),
                      Field("stunnel", &R::stunnel),       Field("l3_uplinks", &R::l3_uplinks),
                      Field("web_tunnels", &R::web_tunnels)};
  }
};

}  // namespace brenlo::wizard
