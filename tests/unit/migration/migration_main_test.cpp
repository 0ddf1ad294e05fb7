// Profile and main sections: modules, identity, access, names, panels, TLS, cluster,
// firewall and services.
#include "migration_cases.h"

namespace brenlo::install::testing {
namespace {

// The runner adds the firewall module to every expected record, so "{}" means nothing else
// changes. wg_admin alone adds a WireGuard server. With server_admin or enable_vpn, vpn_server is
// selected instead of WireGuard. enable_vpn on its own brings server_admin. Flags that are already
// on stay on and draw in nothing more.
const std::vector<MigrationCase> kProfileCases = {
    {"an empty state only gets the firewall module", "{}", "{}"},
    {"wg-admin alone brings a plain WireGuard server", R"({"profile":{"wg_admin":true}})",
     R"({"components":{"wg_admin":true},"vpn_components":{"wireguard":true}})"},
    {"wg-admin with server-admin leaves WireGuard to the VPN module",
     R"({"profile":{"wg_admin":true,"server_admin":true}})",
     R"({"components":{"wg_admin":true,"server_admin":true,"vpn_server":true}})"},
    {"wg-admin with the VPN services leaves WireGuard to the VPN module",
     R"({"profile":{"wg_admin":true,"enable_vpn":true}})",
     R"({"components":{"wg_admin":true,"server_admin":true,"vpn_server":true}})"},
    {"web-admin", R"({"profile":{"web_admin":true}})", R"({"components":{"web_admin":true}})"},
    {"the VPN services bring server-admin", R"({"profile":{"enable_vpn":true}})",
     R"({"components":{"server_admin":true,"vpn_server":true}})"},
    {"monitoring and proxy choices are not carried", R"({"profile":{"enable_mon":true,"enable_proxy":true}})",
     "{}"},
    {"flags already on are never switched off",
     R"({"components":{"zabbix":true,"wg_admin":true},"vpn_components":{"dns":true,"certbot":true}})", "{}"},
};

// Node identity goes to the system section. The hostname is copied as given, spaces included.
// Identity fills only empty system fields: the old hostname and timezone stay, and the empty
// wan_iface is filled. Enabled netplan works the other way round: non-empty answers overwrite,
// while empty strings and an empty DNS list keep the old value. netplan_iface, which the answers
// do not give, stays eth9. Disabled netplan moves nothing, not even the switch.
const std::vector<MigrationCase> kNodeCases = {
    {"identity fills an empty system section",
     R"({"main":{"node":{"hostname":" node-1 ","timezone":"UTC","public_ip":"203.0.113.5","wan_iface":"ens3"}}})",
     R"({"system":{"hostname":" node-1 ","timezone":"UTC","public_ip":"203.0.113.5","wan_iface":"ens3"}})"},
    {"identity keeps values the system section already has",
     R"({"system":{"hostname":"old","timezone":"Europe/Moscow"},
         "main":{"node":{"hostname":"new","timezone":"UTC","wan_iface":"eth0"}}})",
     R"({"system":{"wan_iface":"eth0"}})"},
    {"netplan answers overwrite, empty ones keep the old value",
     R"({"system":{"netplan_iface":"eth9","netplan_address":"10.0.0.9/24","netplan_dns":["9.9.9.9"]},
         "main":{"node":{"netplan":{"enabled":true,"mac":"aa:bb:cc:dd:ee:ff","address":"10.0.0.5/24",
                                    "gateway":"10.0.0.1","dns":["1.1.1.1","8.8.8.8"]}}}})",
     R"({"system":{"netplan_enabled":true,"netplan_mac":"aa:bb:cc:dd:ee:ff","netplan_address":"10.0.0.5/24",
                   "netplan_gateway":"10.0.0.1","netplan_dns":["1.1.1.1","8.8.8.8"]}})"},
    {"switched-off netplan is not carried",
     R"({"main":{"node":{"netplan":{"enabled":false,"iface":"eth1","address":"10.0.0.5/24"}}}})", "{}"},
    {"an empty netplan DNS list keeps the old one",
     R"({"system":{"netplan_dns":["9.9.9.9"]},"main":{"node":{"netplan":{"enabled":true,"dns":[]}}}})",
     R"({"system":{"netplan_enabled":true}})"},
};

const std::vector<MigrationCase> kAccessCases = {
    {"access lists fill empty ones, switches are set",
     R"({"ufw":{"vpn_allowed":["192.0.2.0/24"]},
         "main":{"access":{"ssh_allowed":["198.51.100.1"],"vpn_allowed":["0.0.0.0/0"],"admin_allowed":["10.0.0.0/8"],
                           "open_ssh_to_world":true,"auto_allow_ssh":true,"disable_ipv6":true}}})",
     R"({"ufw":{"ssh_allowed":["198.51.100.1"],"open_ssh_to_world":true,"disable_ipv6":true}})"},
    {"an empty source list is not copied",
     R"({"main":{"access":{"ssh_allowed":[],"vpn_allowed":null}}})", "{}"},
    {"an existing SSH switch is not cleared", R"({"ufw":{"open_ssh_to_world":true,"disable_ipv6":true}})", "{}"},
    {"peer addresses fill the cluster's", R"({"main":{"access":{"peer_ips":"10.0.0.2,10.0.0.3"}}})",
     R"({"cluster":{"peer_ips":"10.0.0.2,10.0.0.3"}})"},
    {"peer addresses keep the cluster's own",
     R"({"cluster":{"peer_ips":"10.0.0.9"},"main":{"access":{"peer_ips":"10.0.0.2"}}})", "{}"},
    {"names fill empty ones",
     R"({"main":{"domain":{"primary_fqdn":"vpn.example.com","direct_names":["a.example.com","b.example.com"]}}})",
     R"({"primary_name":"vpn.example.com","direct_names":["a.example.com","b.example.com"]})"},
    {"names keep existing ones",
     R"({"primary_name":"old.example.com","direct_names":["old.example.com"],
         "main":{"domain":{"primary_fqdn":"new.example.com","direct_names":["x.example.com"]}}})",
     "{}"},
};

// Panel answers fill admin_services fields only where they are empty. https_port lands in port and
// must be at least one, so -5 leaves it alone. Provider, credentials and challenge move as one
// group, and only when no provider is set. The "=" key makes the expected credential map replace
// the old one whole, so OLD disappears instead of being merged. The e-mail goes to certbot_email
// even without a provider; with an existing provider the old address also stays. main_admin
// selects no module. firewall_admin and nginx_enabled add nothing beyond the firewall module that
// every run adds.
const std::vector<MigrationCase> kPanelCases = {
    {"front door fills an empty admin section",
     R"({"main":{"panels":{"domain":"panel.example.com","https_port":8443,"tls_mode":"certbot","cert_id":"cert-1"}}})",
     R"({"admin_services":{"domain":"panel.example.com","port":8443,"tls_mode":"certbot","cert_id":"cert-1"}})"},
    {"front door keeps existing values",
     R"({"admin_services":{"domain":"old.example.com","port":443,"tls_mode":"self_signed"},
         "main":{"panels":{"domain":"new.example.com","https_port":8443,"tls_mode":"certbot"}}})",
     "{}"},
    {"a port below one is not copied", R"({"main":{"panels":{"https_port":-5}}})", "{}"},
    {"DNS provider, credentials and challenge move together",
     R"({"admin_services":{"challenge":"http","dns_creds":{"OLD":"1"}},
         "main":{"tls":{"dns_provider":"cloudflare","dns_creds":{"CF_Token":"t"},"challenge":"dns",
                        "email":"ops@example.com"}}})",
     R"({"admin_services":{"dns_provider":"cloudflare","=dns_creds":{"CF_Token":"t"},"challenge":"dns",
                           "certbot_email":"ops@example.com"}})"},
    {"an existing DNS provider keeps its credentials and challenge",
     R"({"admin_services":{"dns_provider":"regru","challenge":"http","certbot_email":"old@example.com"},
         "main":{"tls":{"dns_provider":"cloudflare","dns_creds":{"CF_Token":"t"},"challenge":"dns",
                        "email":"new@example.com"}}})",
     "{}"},
    {"no DNS provider moves nothing but the e-mail",
     R"({"main":{"tls":{"dns_creds":{"CF_Token":"t"},"challenge":"dns","email":"ops@example.com"}}})",
     R"({"admin_services":{"certbot_email":"ops@example.com"}})"},
    {"panel switches select their modules",
     R"({"main":{"panels":{"wg_admin":true,"web_admin":true,"server_admin":true,"main_admin":true}}})",
     R"({"components":{"wg_admin":true,"web_admin":true,"server_admin":true}})"},
    {"the firewall panel and the front door need the firewall module",
     R"({"main":{"panels":{"firewall_admin":true,"nginx_enabled":true}}})", "{}"},
};

// A unified HA record with every field set. It has no outer braces so it can be spliced into a
// "main" object.
constexpr const char* kFullHA = R"("ha":{"role":"replica","node_name":"node-b","advertise":"10.0.0.2:7443",
    "primary_addr":"10.0.0.1:7443","bundle":"B","peer_ips":"10.0.0.1","priority":20,"public_ip":"203.0.113.2",
    "dns_failover":true,"dns_provider":"regru","dns_zone":"example.com","dns_record":"vpn.example.com",
    "regru_login":"L","regru_password":"P"})";
// The cluster section that kFullHA must produce, field for field, used whole as the expected
// change.
constexpr const char* kFullCluster = R"({"cluster":{"role":"replica","node_name":"node-b",
    "advertise":"10.0.0.2:7443","primary_addr":"10.0.0.1:7443","bundle":"B","peer_ips":"10.0.0.1","priority":20,
    "public_ip":"203.0.113.2","dns_failover":true,"dns_provider":"regru","dns_zone":"example.com",
    "dns_record":"vpn.example.com","regru_login":"L","regru_password":"P"}})";

// A default or standalone cluster section is replaced wholesale by a unified role. Fields the
// answers omit become empty, zero or false: node_name "", priority 0, dns_failover false. A
// primary cluster section blocks every HA field. Without a unified role nothing moves. The HA peer
// list wins when it is non-empty; otherwise the access one is used.
const std::vector<MigrationCase> kClusterCases = {
    {"a unified role fills an empty cluster section", std::string(R"({"main":{)") + kFullHA + "}}", kFullCluster},
    {"a standalone cluster section is replaced, empty members included",
     R"({"cluster":{"role":"standalone","node_name":"old","bundle":"old","priority":5,"dns_failover":true},
         "main":{"ha":{"role":"primary","priority":0}}})",
     R"({"cluster":{"role":"primary","node_name":"","bundle":"","priority":0,"dns_failover":false}})"},
    {"a primary cluster section blocks the whole block",
     std::string(R"({"cluster":{"role":"primary","node_name":"a"},"main":{)") + kFullHA + "}}", "{}"},
    {"no unified role moves nothing", R"({"main":{"ha":{"node_name":"n","priority":3}}})", "{}"},
    {"an empty unified peer list keeps the access one",
     R"({"main":{"access":{"peer_ips":"10.0.0.7"},"ha":{"role":"primary"}}})",
     R"({"cluster":{"role":"primary","peer_ips":"10.0.0.7"}})"},
    {"the unified peer list wins over the access one",
     R"({"main":{"access":{"peer_ips":"10.0.0.7"},"ha":{"role":"primary","peer_ips":"10.0.0.8"}}})",
     R"({"cluster":{"role":"primary","peer_ips":"10.0.0.8"}})"},
};

// WAN interface and address move as a pair, and only when the firewall section has no interface.
// An existing eth0 keeps its empty address, and an address alone moves nothing. Lists fill only
// empty ones, so allowed_ports keeps 22/tcp while aliases and forward rules arrive. ssh_allowed
// and restore_ip_forward leave no trace. Service mapping: dnscrypt becomes vpn_components.dns, and
// zabbix_agent becomes components.zabbix.
const std::vector<MigrationCase> kFirewallCases = {
    {"interface and address move together, lists fill",
     R"({"firewall":{"allowed_ports":["22/tcp"]},
         "main":{"firewall":{"wan_iface":"ens3","wan_ip":"203.0.113.5","allowed_ports":["80/tcp"],
                             "ip_aliases":[{"name":"office","ip":"198.51.100.7"}],
                             "forward_rules":[{"listen_ip":"203.0.113.5","listen_port":2222,"proto":"tcp",
                                               "forward_ip":"10.0.0.2","forward_port":22,"fw":"on"}],
                             "ssh_allowed":["1.2.3.4"],"restore_ip_forward":false}}})",
     R"({"firewall":{"wan_iface":"ens3","wan_ip":"203.0.113.5","ip_aliases":[{"name":"office","ip":"198.51.100.7"}],
                     "forward_rules":[{"listen_ip":"203.0.113.5","listen_port":2222,"proto":"tcp",
                                       "forward_ip":"10.0.0.2","forward_port":22,"fw":"on"}]}})"},
    {"an existing interface keeps its empty address",
     R"({"firewall":{"wan_iface":"eth0"},"main":{"firewall":{"wan_iface":"ens3","wan_ip":"203.0.113.5"}}})", "{}"},
    {"an address without an interface is not moved", R"({"main":{"firewall":{"wan_ip":"203.0.113.5"}}})", "{}"},
    {"services select their components",
     R"({"main":{"services":{"dnscrypt":true,"mtproxy":true,"zabbix_agent":true,"zabbix_proxy":true}}})",
     R"({"vpn_components":{"dns":true,"mtproxy":true},"components":{"zabbix":true,"zabbix_proxy":true}})"},
};

// Each case runs twice: the first run makes exactly the listed changes, the second none.
TEST(MigrationMain, Profile) { RunMigrationCases(kProfileCases); }
TEST(MigrationMain, NodeIdentityAndNetplan) { RunMigrationCases(kNodeCases); }
TEST(MigrationMain, AccessPeersAndNames) { RunMigrationCases(kAccessCases); }
TEST(MigrationMain, PanelsAndTLS) { RunMigrationCases(kPanelCases); }
// These cases splice kFullHA and kFullCluster. Input or changes that fail to parse fail the test
// in MustParse and fall back to an empty object.
TEST(MigrationMain, Cluster) { RunMigrationCases(kClusterCases); }
TEST(MigrationMain, FirewallAndServices) { RunMigrationCases(kFirewallCases); }

}  // namespace
}  // namespace brenlo::install::testing
