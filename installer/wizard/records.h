// The per-service sections of the wizard state: what the install steps read.
#pragma once

#include <cstdint>
#include <string>

#include "wizard/json_codec.h"

namespace brenlo::wizard {

using std::int64_t;

// Which modules this node gets.
struct ComponentSelection {
  // Every member defaults to false, so a default-constructed selection names no module until a
  // flag is set.
  bool vpn_server = false;  // implies the firewall module at install time
  bool wg_admin = false;
  bool web_admin = false;
  bool firewall = false;
  bool server_admin = false;
  bool zabbix = false;
  bool zabbix_proxy = false;

  // Seven entries, one per member and in member order. Only members named in such a tuple go to or
  // come from JSON, so a new member also needs its Field entry here.
  static constexpr auto JsonFields() {
    using R = ComponentSelection;
    // The first argument is the JSON key and the second the member it binds. The two are
    // independent, so renaming a member while keeping the key string leaves the JSON shape
    // unchanged.
    return std::tuple{Field("vpn_server", &R::vpn_server), Field("wg_admin", &R::wg_admin),
                      Field("web_admin", &R::web_admin),   Field("firewall", &R::firewall),
                      Field("server_admin", &R::server_admin), Field("zabbix", &R::zabbix),
                      Field("zabbix_proxy", &R::zabbix_proxy)};
  }
};

// Which VPN and proxy services this node gets.
struct VPNComponentSelection {
  // All ten flags default to false, and the ten entries below match them one to one.
  bool wireguard = false;
  bool openvpn_tcp = false;
  bool openvpn_udp = false;
  bool hysteria = false;
  bool xray = false;
  bool trojan = false;
  bool stunnel = false;
  bool mtproxy = false;
  bool dns = false;      // the local DNS resolver
  bool certbot = false;  // Let's Encrypt issuance

  // Entries follow member order; Json keeps keys in insertion order, so keeping this tuple in step
  // with the members keeps the written key order predictable.
  static constexpr auto JsonFields() {
    using R = VPNComponentSelection;
    return std::tuple{Field("wireguard", &R::wireguard), Field("openvpn_tcp", &R::openvpn_tcp),
                      Field("openvpn_udp", &R::openvpn_udp), Field("hysteria", &R::hysteria),
                      Field("xray", &R::xray),           Field("trojan", &R::trojan),
                      Field("stunnel", &R::stunnel),     Field("mtproxy", &R::mtproxy),
                      Field("dns", &R::dns),             Field("certbot", &R::certbot)};
  }
};

// Host identity and static addressing.
struct SystemConfig {
  // Plain strings: an unset value is simply empty, and nothing in this record checks their format.
  std::string hostname;
  std::string timezone;
  std::string domain;
  std::string public_ip;
  std::string wan_iface;
  // netplan_iface, netplan_mac, netplan_address, netplan_gateway and netplan_dns group with this
  // flag by name only; nothing in the record ties their contents to its value.
  bool netplan_enabled = false;
  std::string netplan_iface;
  std::string netplan_mac;
  std::string netplan_address;  // CIDR
  std::string netplan_gateway;
  // The only list in this record; each entry is one DNS server string.
  List<std::string> netplan_dns;

  // Eleven entries cover all eleven members in declaration order.
  static constexpr auto JsonFields() {
    using R = SystemConfig;
    return std::tuple{Field("hostname", &R::hostname),
                      Field("timezone", &R::timezone),
                      Field("domain", &R::domain),
                      Field("public_ip", &R::public_ip),
                      Field("wan_iface", &R::wan_iface),
                      Field("netplan_enabled", &R::netplan_enabled),
                      Field("netplan_iface", &R::netplan_iface),
                      Field("netplan_mac", &R::netplan_mac),
                      Field("netplan_address", &R::netplan_address),
                      Field("netplan_gateway", &R::netplan_gateway),
                      Field("netplan_dns", &R::netplan_dns)};
  }
};

// An operating-system account to create.
struct OSUser {
  std::string username;
  std::string password;
  std::string shell;
  bool sudoer = false;
  // ssh_key is the only member of this record flagged kOmitEmpty; the other five entries carry no
  // flag.
  std::string ssh_key;
  bool use_for_services = false;  // the account also serves as a panel login

  static constexpr auto JsonFields() {
    using R = OSUser;
    // Six entries for six members, in member order.
    return std::tuple{Field("username", &R::username), Field("password", &R::password),
                      Field("shell", &R::shell),       Field("sudoer", &R::sudoer),
                      Field("ssh_key", &R::ssh_key, kOmitEmpty),
                      Field("use_for_services", &R::use_for_services)};
  }
};

// One WireGuard peer, held in the peers list of WireGuardConfig.
struct WGPeer {
  std::string name;
  std::string public_key;
  std::string private_key;  // kept so that a client configuration can be produced
  std::string allowed_ips;
  int64_t keepalive = 0;  // persistent-keepalive seconds

  static constexpr auto JsonFields() {
    using R = WGPeer;
    // private_key is the one entry flagged kOmitEmpty here; public_key and the other three carry
    // no flag.
    return std::tuple{Field("name", &R::name), Field("public_key", &R::public_key),
                      Field("private_key", &R::private_key, kOmitEmpty),
                      Field("allowed_ips", &R::allowed_ips), Field("keepalive", &R::keepalive)};
  }
};

// One WireGuard interface: its addressing, its own key pair and its list of peers.
struct WireGuardConfig {
  std::string iface;
  std::string address_cidr;
  // Like every integer member in these records, listen_port and mtu start at 0.
  int64_t listen_port = 0;
  int64_t mtu = 0;
  std::string postup_iface;
  std::string snat_source;  // when set, source NAT to this address instead of masquerading
  // Unlike WGPeer::private_key, this key is listed below without kOmitEmpty.
  std::string private_key;
  std::string public_key;
  // A nested list whose elements are WGPeer records, each described by WGPeer::JsonFields.
  List<WGPeer> peers;

  static constexpr auto JsonFields() {
    using R = WireGuardConfig;
    // Nine entries for nine members, in member order.
    return std::tuple{Field("iface", &R::iface),
                      Field("address_cidr", &R::address_cidr),
                      Field("listen_port", &R::listen_port),
                      Field("mtu", &R::mtu),
                      Field("postup_iface", &R::postup_iface),
                      Field("snat_source", &R::snat_source),
                      Field("private_key", &R::private_key),
                      Field("public_key", &R::public_key),
                      Field("peers", &R::peers)};
  }
};

// An OpenVPN client with a fixed address.
struct OVPNCCDUser {
  // One entry of OpenVPNConfig::ccd_users, tying a username to a fixed ip; none of its five
  // entries is flagged.
  std::string username;
  std::string ip;
  std::string password;
  std::string client_cert;
  std::string client_key;

  static constexpr auto JsonFields() {
    using R = OVPNCCDUser;
    return std::tuple{Field("username", &R::username), Field("ip", &R::ip),
                      Field("password", &R::password), Field("client_cert", &R::client_cert),
                      Field("client_key", &R::client_key)};
  }
};

// One OpenVPN server (the state holds one for TCP and one for UDP).
struct OpenVPNConfig {
  int64_t port = 0;
  // proto, device and the addressing strings are free text; nothing in the record restricts their
  // values.
  std::string proto;
  std::string device;
  std::string tun_iface;
  std::string network;
  std::string netmask;
  std::string ca_cert;
  std::string ca_key;
  std::string server_cert;
  std::string server_key;
  std::string dh_params;
  std::string tls_auth_key;
  // A list of OVPNCCDUser records, one per client that gets a fixed address.
  List<OVPNCCDUser> ccd_users;
  List<std::string> allowed_sources;
  // DNS servers pushed to clients: computed during install, never written to or read
  // from JSON (it is deliberately not declared below).
  List<std::string> dns_push;

  // Merging JSON into an existing record therefore leaves dns_push as it was, and a round trip
  // through JSON loses whatever it held.
  static constexpr auto JsonFields() {
    using R = OpenVPNConfig;
    return std::tuple{Field("port", &R::port),
                      Field("proto", &R::proto),
                      Field("device", &R::device),
                      Field("tun_iface", &R::tun_iface),
                      Field("network", &R::network),
                      Field("netmask", &R::netmask),
                      Field("ca_cert", &R::ca_cert),
                      Field("ca_key", &R::ca_key),
                      Field("server_cert", &R::server_cert),
                      Field("server_key", &R::server_key),
                      Field("dh_params", &R::dh_params),
                      Field("tls_auth_key", &R::tls_auth_key),
                      Field("ccd_users", &R::ccd_users),
                      Field("allowed_sources", &R::allowed_sources)};
  }
};

// Hysteria settings: all fourteen members are strings, and all fourteen are listed in JsonFields.
struct HysteriaConfig {
  std::string listen;
  std::string auth_password;
  std::string obfs_type;
  std::string obfs_password;
  std::string masquerade_url;
  // cert_id and tls_source recur in the Xray, Trojan and Stunnel records. StateData::FindCert
  // turns such an id into the first certificate whose id equals it, or nullopt when none does.
  std::string cert_id;
  std::string tls_source;
  std::string cert_path;
  std::string key_path;
  std::string socks5_listen;
  std::string http_listen;
  std::string tun_name;
  std::string tun_ipv4;
  std::string tun_ipv4_exclude;

  // Fourteen entries, in member order.
  static constexpr auto JsonFields() {
    using R = HysteriaConfig;
    return std::tuple{Field("listen", &R::listen),
                      Field("auth_password", &R::auth_password),
                      Field("obfs_type", &R::obfs_type),
                      Field("obfs_password", &R::obfs_password),
                      Field("masquerade_url", &R::masquerade_url),
                      Field("cert_id", &R::cert_id),
                      Field("tls_source", &R::tls_source),
                      Field("cert_path", &R::cert_path),
                      Field("key_path", &R::key_path),
                      Field("socks5_listen", &R::socks5_listen),
                      Field("http_listen", &R::http_listen),
                      Field("tun_name", &R::tun_name),
                      Field("tun_ipv4", &R::tun_ipv4),
                      Field("tun_ipv4_exclude", &R::tun_ipv4_exclude)};
  }
};

// Xray VLESS (XHTTP) with its TUIC companion.
struct XrayConfig {
  // Fifteen members, all listed below; the integers start at 0 and the strings start empty.
  std::string transport_mode;
  std::string listen_ip;
  // listen_port is a separate value from public_port further down, so the record can hold one port
  // to bind and another to announce.
  int64_t listen_port = 0;
  // An empty path is completed by the install steps with kXrayDefaultPath, "/app-tcp", and an
  // empty h3_path with kXrayDefaultH3Path, "/app-h3".
  std::string path;
  std::string h3_path;
  std::string client_uuid;
  std::string tuic_uuid;
  std::string tuic_password;
  std::string target_host;
  int64_t target_port = 0;
  std::string public_host;
  // A zero public_port is completed with kXrayDefaultPublicPort, 8443.
  int64_t public_port = 0;
  std::string security;
  std::string cert_id;
  std::string tls_source;

  static constexpr auto JsonFields() {
    using R = XrayConfig;
    return std::tuple{Field("transport_mode", &R::transport_mode),
                      Field("listen_ip", &R::listen_ip),
                      Field("listen_port", &R::listen_port),
                      Field("path", &R::path),
                      Field("h3_path", &R::h3_path),
                      Field("client_uuid", &R::client_uuid),
                      Field("tuic_uuid", &R::tuic_uuid),
                      Field("tuic_password", &R::tuic_password),
                      Field("target_host", &R::target_host),
                      Field("target_port", &R::target_port),
                      Field("public_host", &R::public_host),
                      Field("public_port", &R::public_port),
                      Field("security", &R::security),
                      Field("cert_id", &R::cert_id),
                      Field("tls_source", &R::tls_source)};
  }
};

// This record carries its own enabled flag, separate from VPNComponentSelection::trojan; nothing
// here ties the two together.
struct TrojanConfig {
  bool enabled = false;
  std::string public_host;
  // A zero public_port is completed with kTrojanDefaultPublicPort, 9444.
  int64_t public_port = 0;
  std::string password;
  std::string transport;  // "tcp" or "ws"
  // An empty path is completed with kTrojanDefaultPath, "/app-ip".
  std::string path;       // the WebSocket path
  std::string cert_id;
  std::string tls_source;

  static constexpr auto JsonFields() {
    using R = TrojanConfig;
    return std::tuple{Field("enabled", &R::enabled),     Field("public_host", &R::public_host),
                      Field("public_port", &R::public_port), Field("password", &R::password),
                      Field("transport", &R::transport), Field("path", &R::path),
                      Field("cert_id", &R::cert_id),     Field("tls_source", &R::tls_source)};
  }
};

// Five members and five entries; both ports start at 0.
struct StunnelConfig {
  int64_t accept_port = 0;
  int64_t connect_port = 0;
  std::string cert_id;
  std::string tls_source;
  bool allow_self_signed = false;  // peer verification off

  static constexpr auto JsonFields() {
    using R = StunnelConfig;
    return std::tuple{Field("accept_port", &R::accept_port), Field("connect_port", &R::connect_port),
                      Field("cert_id", &R::cert_id), Field("tls_source", &R::tls_source),
                      Field("allow_self_signed", &R::allow_self_signed)};
  }
};

struct MTProxyConfig {
  // IsOfficialMTProxy reads this value: " Official " counts as official after trimming and
  // lower-casing, while any other value selects telemt.
  std::string variant;  // "telemt" or "official"
  int64_t port = 0;
  int64_t stats_port = 0;
  int64_t workers = 0;
  std::string secret;
  std::string tls_domain;  // domain imitated by the fake-TLS handshake
  List<std::string> allowed_ips;

  // Seven entries, in member order.
  static constexpr auto JsonFields() {
    using R = MTProxyConfig;
    return std::tuple{Field("variant", &R::variant), Field("port", &R::port),
                      Field("stats_port", &R::stats_port), Field("workers", &R::workers),
                      Field("secret", &R::secret), Field("tls_domain", &R::tls_domain),
                      Field("allowed_ips", &R::allowed_ips)};
  }
};

// Two lists and nothing else; both start empty.
struct DNSConfig {
  List<std::string> listen_ips;
  List<std::string> allowed_networks;

  static constexpr auto JsonFields() {
    using R = DNSConfig;
    return std::tuple{Field("listen_ips", &R::listen_ips),
                      Field("allowed_networks", &R::allowed_networks)};
  }
};

// Zabbix agent settings: psk_identity and psk_key sit beside psk_enabled, which defaults to false.
struct ZabbixConfig {
  std::string variant;  // "agent2" or "agent"
  std::string hostname;
  std::string server_active;
  bool psk_enabled = false;
  std::string psk_identity;
  // At four bits per hex digit, 256 bits make 64 hex characters.
  std::string psk_key;  // 256-bit key in hex

  static constexpr auto JsonFields() {
    using R = ZabbixConfig;
    return std::tuple{Field("variant", &R::variant),         Field("hostname", &R::hostname),
                      Field("server_active", &R::server_active), Field("psk_enabled", &R::psk_enabled),
                      Field("psk_identity", &R::psk_identity), Field("psk_key", &R::psk_key)};
  }
};

// The same PSK trio as ZabbixConfig, with server and mode in place of server_active and variant.
struct ZabbixProxyConfig {
  std::string hostname;
  std::string server;
  std::string mode;  // "active" or "passive"
  bool psk_enabled = false;
  std::string psk_identity;
  std::string psk_key;

  static constexpr auto JsonFields() {
    using R = ZabbixProxyConfig;
    return std::tuple{Field("hostname", &R::hostname),       Field("server", &R::server),
                      Field("mode", &R::mode),               Field("psk_enabled", &R::psk_enabled),
                      Field("psk_identity", &R::psk_identity), Field("psk_key", &R::psk_key)};
  }
};

// Let's Encrypt settings of the older wizard.
struct CertbotConfig {
  // The email, the domain list and the method make up all three members.
  std::string email;
  // One entry per domain name the certificate is to cover.
  List<std::string> domains;
  std::string method;  // "http" (HTTP-01) or "dns" (DNS-01)

  static constexpr auto JsonFields() {
    using R = CertbotConfig;
    return std::tuple{Field("email", &R::email), Field("domains", &R::domains),
                      Field("method", &R::method)};
  }
};

// Host firewall (UFW) access lists.
struct UFWConfig {
  // Three separate source lists, each a List of strings.
  List<std::string> ssh_allowed;
  List<std::string> vpn_allowed;
  List<std::string> wg_allowed;
  // Three switches, all false by default.
  bool auto_allow_current_ssh = false;
  bool open_ssh_to_world = false;
  bool disable_ipv6 = false;

  static constexpr auto JsonFields() {
    using R = UFWConfig;
    return std::tuple{Field("ssh_allowed", &R::ssh_allowed),
                      Field("vpn_allowed", &R::vpn_allowed),
                      Field("wg_allowed", &R::wg_allowed),
                      Field("auto_allow_current_ssh", &R::auto_allow_current_ssh),
                      Field("open_ssh_to_world", &R::open_ssh_to_world),
                      Field("disable_ipv6", &R::disable_ipv6)};
  }
};

// The HTTPS front door (nginx) of the administration panels.
struct AdminServicesConfig {
  std::string domain;
  int64_t port = 0;
  std::string tls_mode;  // "self_signed", "certbot", "upload" or "reuse"
  std::string cert_id;
  std::string certbot_email;
  // Two pairs are kept: the paths here, and the file texts in cert_content and key_content. The
  // record holds both and does not check either against tls_mode.
  std::string cert_path;
  std::string key_path;
  std::string cert_content;
  std::string key_content;
  std::string challenge;     // "http" or "dns"
  std::string dns_provider;  // "regru", "cloudflare", "route53" or "digitalocean"
  // A string-to-string Map of provider credentials; this record fixes none of its keys.
  Map<std::string> dns_creds;

  // Twelve entries for twelve members, in member order.
  static constexpr auto JsonFields() {
    using R = AdminServicesConfig;
    return std::tuple{Field("domain", &R::domain),
                      Field("port", &R::port),
                      Field("tls_mode", &R::tls_mode),
                      Field("cert_id", &R::cert_id),
                      Field("certbot_email", &R::certbot_email),
                      Field("cert_path", &R::cert_path),
                      Field("key_path", &R::key_path),
                      Field("cert_content", &R::cert_content),
                      Field("key_content", &R::key_content),
                      Field("challenge", &R::challenge),
                      Field("dns_provider", &R::dns_provider),
                      Field("dns_creds", &R::dns_creds)};
  }
};

// Only the nginx port and the admin login name; both entries are unflagged.
struct WGAdminConfig {
  int64_t nginx_port = 0;
  std::string admin_user;

  static constexpr auto JsonFields() {
    using R = WGAdminConfig;
    return std::tuple{Field("nginx_port", &R::nginx_port), Field("admin_user", &R::admin_user)};
  }
};

// Nine members and nine entries; the seven install_* flags all default to false.
struct WebAdminConfig {
  int64_t nginx_port = 0;
  std::string admin_user;
  // Which client tunnel kinds the panel prepares.
  bool install_ssh = false;
  bool install_hysteria = false;
  bool install_xray = false;
  bool install_stunnel = false;
  bool install_l3 = false;
  bool install_openvpn = false;
  bool install_wg_tools = false;

  static constexpr auto JsonFields() {
    using R = WebAdminConfig;
    return std::tuple{Field("nginx_port", &R::nginx_port),
                      Field("admin_user", &R::admin_user),
                      Field("install_ssh", &R::install_ssh),
                      Field("install_hysteria", &R::install_hysteria),
                      Field("install_xray", &R::install_xray),
                      Field("install_stunnel", &R::install_stunnel),
                      Field("install_l3", &R::install_l3),
                      Field("install_openvpn", &R::install_openvpn),
                      Field("install_wg_tools", &R::install_wg_tools)};
  }
};

// A named address, held in FirewallSyncConfig::ip_aliases.
struct FirewallIPAlias {
  std::string name;
  std::string ip;

  static constexpr auto JsonFields() {
    using R = FirewallIPAlias;
    return std::tuple{Field("name", &R::name), Field("ip", &R::ip)};
  }
};

// One forwarding entry: a listen address and port, a protocol, and a forward address and port.
// Both ports start at 0.
struct FirewallForwardRule {
  std::string listen_ip;
  int64_t listen_port = 0;
  std::string proto;
  std::string forward_ip;
  int64_t forward_port = 0;
  std::string fw;

  static constexpr auto JsonFields() {
    using R = FirewallForwardRule;
    return std::tuple{Field("listen_ip", &R::listen_ip),   Field("listen_port", &R::listen_port),
                      Field("proto", &R::proto),           Field("forward_ip", &R::forward_ip),
                      Field("forward_port", &R::forward_port), Field("fw", &R::fw)};
  }
};

// The firewall-sync service.
struct FirewallSyncConfig {
  // This wan_iface is a member of its own, separate from SystemConfig::wan_iface; nothing here
  // copies one into the other.
  std::string wan_iface;
  std::string wan_ip;
  int64_t nginx_port = 0;
  std::string admin_user;
  List<FirewallIPAlias> ip_aliases;
  List<std::string> allowed_ips;
  // Ports are held as strings here, unlike the integer listen_port and forward_port of
  // FirewallForwardRule.
  List<std::string> allowed_ports;
  List<FirewallForwardRule> forward_rules;
  bool restore_ip_forward = false;

  // Nine entries; the two nested lists are described by the JsonFields of FirewallIPAlias and
  // FirewallForwardRule.
  static constexpr auto JsonFields() {
    using R = FirewallSyncConfig;
    return std::tuple{Field("wan_iface", &R::wan_iface),
                      Field("wan_ip", &R::wan_ip),
                      Field("nginx_port", &R::nginx_port),
                      Field("admin_user", &R::admin_user),
                      Field("ip_aliases", &R::ip_aliases),
                      Field("allowed_ips", &R::allowed_ips),
                      Field("allowed_ports", &R::allowed_ports),
                      Field("forward_rules", &R::forward_rules),
                      Field("restore_ip_forward", &R::restore_ip_forward)};
  }
};

// A panel login account.
struct AdminWebUser {
  // Two strings, both listed without a flag.
  std::string username;
  std::string password;

  static constexpr auto JsonFields() {
    using R = AdminWebUser;
    return std::tuple{Field("username", &R::username), Field("password", &R::password)};
  }
};

// Cluster membership and DNS fail-over.
struct ClusterConfig {
  std::string role;  // "standalone", "primary" or "replica"
  std::string node_name;
  std::string advertise;     // host:port of this node's agent
  std::string primary_addr;  // replica only
  std::string bundle;        // replica only: the join bundle copied from the primary
  // A single string rather than a List, unlike the other address lists in these records, so
  // splitting on commas is left to whoever reads it.
  std::string peer_ips;      // comma-separated
  int64_t priority = 0;      // lower wins
  // A separate member from SystemConfig::public_ip; nothing here keeps the two equal.
  std::string public_ip;
  // dns_failover defaults to false; dns_provider, dns_zone and dns_record sit beside it.
  bool dns_failover = false;
  std::string dns_provider;
  std::string dns_zone;
  std::string dns_record;
  // These credentials are members of their own rather than entries of a Map like
  // AdminServicesConfig::dns_creds.
  std::string regru_login;
  std::string regru_password;

  // Fourteen entries for fourteen members, in member order.
  static constexpr auto JsonFields() {
    using R = ClusterConfig;
    return std::tuple{Field("role", &R::role),
                      Field("node_name", &R::node_name),
                      Field("advertise", &R::advertise),
                      Field("primary_addr", &R::primary_addr),
                      Field("bundle", &R::bundle),
                      Field("peer_ips", &R::peer_ips),
                      Field("priority", &R::priority),
                      Field("public_ip", &R::public_ip),
                      Field("dns_failover", &R::dns_failover),
                      Field("dns_provider", &R::dns_provider),
                      Field("dns_zone", &R::dns_zone),
                      Field("dns_record", &R::dns_record),
                      Field("regru_login", &R::regru_login),
                      Field("regru_password", &R::regru_password)};
  }
};

}  // namespace brenlo::wizard
