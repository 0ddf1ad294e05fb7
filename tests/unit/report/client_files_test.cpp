// The client configuration files: the exact texts for representative
// states, the edge cases of the description, and hostile values: texts that the YAML
// and JSON files must carry through unchanged, and values that the line formats
// (WireGuard, OpenVPN) must refuse rather than let them change the file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/client_files.h"
#include "report/client_text.h"
#include "wizard/json_text.h"

namespace brenlo::report {
namespace {

using wizard::HysteriaConfig;
using wizard::Json;
using wizard::OpenVPNConfig;
using wizard::OVPNCCDUser;
using wizard::SystemConfig;
using wizard::TrojanConfig;
using wizard::WGPeer;
using wizard::WireGuardConfig;
using wizard::XrayConfig;

// Passwords and other texts that a quoted format must carry as they are: YAML and JSON
// syntax, line breaks, leading and trailing blanks, words YAML reads as other types,
// non-ASCII and the characters YAML 1.1 takes for line breaks.
const std::vector<std::string>& HostileTexts() {
  static const std::vector<std::string> texts = {
      "a:b", "a: b", "#comment", "x #y", "\"quoted\"", "back\\slash", "\\", "line\nbreak", "cr\rlf\r\n",
      " leading blank", "trailing blank ", "\ttab", "- dash", "&anchor", "*alias", "!tag", "{flow: map}", "[x, y]",
      "'single'", "%percent", "@at", "`tick`", "|", ">", "yes", "no", "null", "~", "true", "123", "0x1F", "1e3",
      "", " ", "---", "...", "key: value\nother: 1", "\x01\x02\x1f\x7f", "ümlaut 日本", "\xe2\x80\xa8sep",
      "\xc2\x85nel", "\xef\xbb\xbf" "bom", "$HOME", "${x}", "'\"\\",
  };
  return texts;
}

SystemConfig System(std::string domain, std::string public_ip) {
  SystemConfig s;
  s.domain = std::move(domain);
  s.public_ip = std::move(public_ip);
  return s;
}

// ---- Server addresses --------------------------------------------------------------

TEST(ClientFileAddresses, FollowTheAddressTable) {
  struct Case {
    std::string name, domain, public_ip, wireguard, trojan, public_address;
  } cases[] = {
      {"domain and address", "vpn.example.org", "203.0.113.10", "vpn.example.org", "vpn.example.org", "203.0.113.10"},
      {"address only", "", "203.0.113.10", "203.0.113.10", "203.0.113.10", "203.0.113.10"},
      {"domain only", "vpn.example.org", "", "vpn.example.org", "vpn.example.org", ""},
      {"neither", "", "", "<SERVER_IP>", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SystemConfig s = System(c.domain, c.public_ip);
    EXPECT_EQ(WireGuardEndpointHost(s), c.wireguard);
    EXPECT_EQ(TrojanServerAddress(s), c.trojan);
    EXPECT_EQ(PublicServerAddress(s), c.public_address);
  }
}

TEST(ClientFileAddresses, JoinHostPortBracketsIPv6) {
  EXPECT_EQ(JoinHostPort("203.0.113.10", "51820"), "203.0.113.10:51820");
  EXPECT_EQ(JoinHostPort("vpn.example.org", "443"), "vpn.example.org:443");
  EXPECT_EQ(JoinHostPort("2001:db8::1", "443"), "[2001:db8::1]:443");
  EXPECT_EQ(JoinHostPort("[2001:db8::1]", "443"), "[2001:db8::1]:443");
  EXPECT_EQ(JoinHostPort("<SERVER_IP>", "51820"), "<SERVER_IP>:51820");
}

// ---- WireGuard ---------------------------------------------------------------------

WireGuardConfig ServerWG() {
  WireGuardConfig wg;
  wg.listen_port = 51820;
  wg.public_key = "SERVERpublicKEY0000000000000000000000000000=";
  return wg;
}

WGPeer Peer() {
  return WGPeer{.name = "laptop",
                .public_key = "PEERpublic=",
                .private_key = "PEERprivateKEY000000000000000000000000000000=",
                .allowed_ips = "10.66.67.2/32",
                .keepalive = 25};
}

TEST(WireGuardClientFile, ExactText) {
  Result<std::string> text = buildWGClientConf(Peer(), ServerWG(), "vpn.example.org");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "[Interface]\n"
            "PrivateKey = PEERprivateKEY000000000000000000000000000000=\n"
            "Address = 10.66.67.2/32\n"
            "DNS = 8.8.8.8\n"
            "\n"
            "[Peer]\n"
            "PublicKey = SERVERpublicKEY0000000000000000000000000000=\n"
            "AllowedIPs = 0.0.0.0/0\n"
            "Endpoint = vpn.example.org:51820\n"
            "PersistentKeepalive = 25\n");
}

TEST(WireGuardClientFile, PlaceholdersAndEndpoints) {
  struct Case {
    std::string name;
    WGPeer peer;
    SystemConfig system;
    std::vector<std::string> lines;  // lines the file must hold
  } cases[] = {
      {"no private key", {.name = "a", .allowed_ips = "10.0.0.2/32"}, System("", "203.0.113.10"),
       {"PrivateKey = <CLIENT_PRIVATE_KEY>", "Address = 10.0.0.2/32"}},
      {"no allowed addresses", {.name = "a", .private_key = "k="}, System("", "203.0.113.10"),
       {"PrivateKey = k=", "Address = <CLIENT_IP>/32"}},
      {"neither domain nor address", Peer(), System("", ""), {"Endpoint = <SERVER_IP>:51820"}},
      {"address only", Peer(), System("", "203.0.113.10"), {"Endpoint = 203.0.113.10:51820"}},
      {"the domain wins", Peer(), System("vpn.example.org", "203.0.113.10"), {"Endpoint = vpn.example.org:51820"}},
      {"an IPv6 address in brackets", Peer(), System("", "2001:db8::1"), {"Endpoint = [2001:db8::1]:51820"}},
      {"keepalive 0 is written", {.name = "a", .private_key = "k=", .allowed_ips = "10.0.0.3/32", .keepalive = 0},
       System("", "203.0.113.10"), {"PersistentKeepalive = 0"}},
      {"several allowed addresses", {.name = "a", .private_key = "k=", .allowed_ips = "10.0.0.4/32, fd00::4/128"},
       System("", "203.0.113.10"), {"Address = 10.0.0.4/32, fd00::4/128"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildWGClientConf(c.peer, ServerWG(), WireGuardEndpointHost(c.system));
    ASSERT_TRUE(text.ok()) << text.error();
    for (const std::string& line : c.lines) EXPECT_NE(text->find("\n" + line + "\n"), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("\n"));
  }
}

TEST(WireGuardClientFile, RefusesValuesThatWouldChangeTheFile) {
  struct Case {
    std::string name;
    WGPeer peer;
    WireGuardConfig server;
    std::string host;
    std::string error;
  } cases[] = {
      {"line break in the private key", {.name = "p", .private_key = "k=\n[Peer]\nPublicKey = evil="}, ServerWG(), "h",
       "wireguard client file: private_key of peer \"p\" holds a line break, which a wg-quick line cannot carry"},
      {"carriage return in the addresses", {.name = "p", .allowed_ips = "10.0.0.2/32\rDNS = 1.1.1.1"}, ServerWG(), "h",
       "wireguard client file: allowed_ips of peer \"p\" holds a line break, which a wg-quick line cannot carry"},
      {"control character in the addresses", {.name = "p", .allowed_ips = "10.0.0.2/32\x01"}, ServerWG(), "h",
       "wireguard client file: allowed_ips of peer \"p\" holds the control character 0x01, which a wg-quick line "
       "cannot carry"},
      {"'#' in the private key", {.name = "p", .private_key = "abc#def="}, ServerWG(), "h",
       "wireguard client file: private_key of peer \"p\" holds the character '#', which a wg-quick line cannot carry"},
      {"line break in the server key",
       Peer(),
       {.listen_port = 51820, .public_key = "pub=\nEndpoint = evil:1"},
       "h",
       "wireguard client file: wireguard.public_key holds a line break, which a wg-quick line cannot carry"},
      {"line break in the endpoint host", Peer(), ServerWG(), "vpn.example.org\nPostUp = touch /tmp/x",
       "wireguard client file: endpoint host holds a line break, which a wg-quick line cannot carry"},
      {"DEL in the endpoint host", Peer(), ServerWG(), "vpn\x7f",
       "wireguard client file: endpoint host holds the control character 0x7F, which a wg-quick line cannot carry"},
      {"no port", Peer(), {.listen_port = 0, .public_key = "pub="}, "h",
       "wireguard client file: wireguard.listen_port is 0, not a port (1-65535)"},
      {"port out of range", Peer(), {.listen_port = 70000, .public_key = "pub="}, "h",
       "wireguard client file: wireguard.listen_port is 70000, not a port (1-65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildWGClientConf(c.peer, c.server, c.host);
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(WireGuardClientFile, TabsAndBlanksStayOnTheirLine) {
  WGPeer peer = Peer();
  peer.allowed_ips = "10.0.0.2/32,\t10.0.0.3/32";
  Result<std::string> text = buildWGClientConf(peer, ServerWG(), "h");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("\nAddress = 10.0.0.2/32,\t10.0.0.3/32\n"), std::string::npos);
}

// ---- OpenVPN -----------------------------------------------------------------------

const std::string kCA = "-----BEGIN CERTIFICATE-----\nQ0E=\n-----END CERTIFICATE-----";
const std::string kCert = "-----BEGIN CERTIFICATE-----\nQ0VSVA==\n-----END CERTIFICATE-----";
const std::string kKey = "-----BEGIN PRIVATE KEY-----\nS0VZ\n-----END PRIVATE KEY-----";
const std::string kTA =
    "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----\n00ff\n"
    "-----END OpenVPN Static key V1-----";

OpenVPNConfig Listener(std::string proto = "tcp", int64_t port = 3344) {
  OpenVPNConfig c;
  c.proto = std::move(proto);
  c.port = port;
  c.ca_cert = kCA + "\n";
  c.tls_auth_key = kTA + "\n";
  return c;
}

OVPNCCDUser User() {
  return OVPNCCDUser{.username = "alice", .ip = "10.8.0.10", .password = "pw", .client_cert = kCert,
                     .client_key = kKey};
}

TEST(OpenVPNClientFile, ExactText) {
  Result<std::string> text = buildOVPNClientConf(System("vpn.example.org", "203.0.113.10"), Listener(), User());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "client\n"
            "dev tun\n"
            "# Data channel offload (DCO) is switched off: on some Windows builds it fails\n"
            "# with error 121 (\"The semaphore timeout period has expired\").\n"
            "disable-dco\n"
            "proto tcp\n"
            "remote 203.0.113.10 3344\n"
            "resolv-retry infinite\n"
            "nobind\n"
            "persist-key\n"
            "persist-tun\n"
            "remote-cert-tls server\n"
            "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n"
            "cipher AES-256-GCM\n"
            "auth SHA256\n"
            "verb 3\n"
            "auth-user-pass\n"
            "\n"
            "<ca>\n" +
                kCA +
                "\n"
                "</ca>\n"
                "\n"
                "<cert>\n" +
                kCert +
                "\n"
                "</cert>\n"
                "\n"
                "<key>\n" +
                kKey +
                "\n"
                "</key>\n"
                "\n"
                "key-direction 1\n"
                "<tls-auth>\n" +
                kTA +
                "\n"
                "</tls-auth>\n");
}

TEST(OpenVPNClientFile, Variants) {
  struct Case {
    std::string name;
    OpenVPNConfig listener;
    OVPNCCDUser user;
    std::vector<std::string> parts;  // texts the profile must hold
  } cases[] = {
      {"UDP listener", Listener("udp", 1194), User(), {"\nproto udp\n", "\nremote 203.0.113.10 1194\n"}},
      {"no client certificate: empty blocks, tag lines kept",
       Listener(),
       {.username = "bob"},
       {"\n<cert>\n</cert>\n\n<key>\n</key>\n"}},
      {"PEM texts trimmed of blanks and line breaks",
       [] {
         OpenVPNConfig l = Listener();
         l.ca_cert = "\r\n  \n" + kCA + " \n\n\t";
         return l;
       }(),
       {.username = "c", .client_cert = "\n\n" + kCert + "\n\n\n", .client_key = "  " + kKey},
       {"\n<ca>\n" + kCA + "\n</ca>\n", "\n<cert>\n" + kCert + "\n</cert>\n", "\n<key>\n" + kKey + "\n</key>\n"}},
      {"CRLF inside a PEM stays",
       Listener(),
       {.username = "d", .client_cert = "-----BEGIN CERTIFICATE-----\r\nQ0VSVA==\r\n-----END CERTIFICATE-----\r\n"},
       {"\n<cert>\n-----BEGIN CERTIFICATE-----\r\nQ0VSVA==\r\n-----END CERTIFICATE-----\n</cert>\n"}},
      {"another block's closing tag is only text",
       Listener(),
       {.username = "e", .client_cert = "</ca>"},
       {"\n<cert>\n</ca>\n</cert>\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildOVPNClientConf(System("", "203.0.113.10"), c.listener, c.user);
    ASSERT_TRUE(text.ok()) << text.error();
    for (const std::string& part : c.parts) EXPECT_NE(text->find(part), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("\n</tls-auth>\n"));
  }
}

TEST(OpenVPNClientFile, UsesThePublicAddressEvenWithADomain) {
  Result<std::string> text = buildOVPNClientConf(System("vpn.example.org", "198.51.100.7"), Listener(), User());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_NE(text->find("\nremote 198.51.100.7 3344\n"), std::string::npos);
  EXPECT_EQ(text->find("vpn.example.org"), std::string::npos);
}

TEST(OpenVPNClientFile, RefusesValuesThatWouldChangeTheProfile) {
  const OVPNCCDUser user = User();
  struct Case {
    std::string name;
    SystemConfig system;
    OpenVPNConfig listener;
    OVPNCCDUser user;
    std::string error;
  } cases[] = {
      {"line break in the protocol", System("", "203.0.113.10"), Listener("tcp\nup /bin/sh"), user,
       "openvpn client profile: proto holds a line break, which an OpenVPN directive cannot carry"},
      {"blank in the protocol", System("", "203.0.113.10"), Listener("tcp remote-cert-tls client"), user,
       "openvpn client profile: proto holds a blank, which an OpenVPN directive cannot carry"},
      {"empty protocol", System("", "203.0.113.10"), Listener(""), user, "openvpn client profile: proto is empty"},
      {"line break in the address", System("", "203.0.113.10\nscript-security 3"), Listener(), user,
       "openvpn client profile: server address (system.public_ip) holds a line break, which an OpenVPN directive "
       "cannot carry"},
      {"quote in the address", System("", "203.0.113.10\""), Listener(), user,
       "openvpn client profile: server address (system.public_ip) holds the character '\"', which an OpenVPN "
       "directive cannot carry"},
      {"address that starts a comment", System("", "#203.0.113.10"), Listener(), user,
       "openvpn client profile: server address (system.public_ip) holds the character '#', which an OpenVPN "
       "directive cannot carry"},
      {"no public address", System("vpn.example.org", ""), Listener(), user,
       "openvpn client profile: server address (system.public_ip) is empty"},
      {"no port", System("", "203.0.113.10"), Listener("tcp", 0), user,
       "openvpn client profile: port is 0, not a port (1-65535)"},
      {"CA that closes its block",
       System("", "203.0.113.10"),
       [] {
         OpenVPNConfig l = Listener();
         l.ca_cert = kCA + "\n</ca>\nup /bin/sh\n<ca>\n" + kCA;
         return l;
       }(),
       user, "openvpn client profile: ca_cert holds the line </ca>, which would close its inline block"},
      {"closing tag after blanks", System("", "203.0.113.10"), Listener(),
       OVPNCCDUser{.username = "u", .client_cert = kCert + "\n   </cert>\nup /bin/sh"},
       "openvpn client profile: client_cert of user \"u\" holds the line </cert>, which would close its inline block"},
      {"key that closes its block", System("", "203.0.113.10"), Listener(),
       OVPNCCDUser{.username = "u", .client_key = "</key>"},
       "openvpn client profile: client_key of user \"u\" holds the line </key>, which would close its inline block"},
      {"tls-auth key that closes its block",
       System("", "203.0.113.10"),
       [] {
         OpenVPNConfig l = Listener();
         l.tls_auth_key = kTA + "\n</tls-auth>\n";
         return l;
       }(),
       user, "openvpn client profile: tls_auth_key holds the line </tls-auth>, which would close its inline block"},
      {"NUL byte in a PEM", System("", "203.0.113.10"), Listener(),
       OVPNCCDUser{.username = "u", .client_key = std::string("KEY\0MORE", 8)},
       "openvpn client profile: client_key of user \"u\" holds a NUL byte, which an OpenVPN profile cannot carry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildOVPNClientConf(c.system, c.listener, c.user);
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_EQ(text.error(), c.error);
  }
}

// ---- Hysteria 2 --------------------------------------------------------------------

HysteriaConfig DefaultHysteria() {
  HysteriaConfig h;
  h.listen = ":443";
  h.auth_password = "secret";
  h.obfs_type = "salamander";
  h.obfs_password = "obfs-secret";
  h.socks5_listen = "127.0.0.1:1080";
  h.http_listen = "127.0.0.1:8080";
  return h;
}

TEST(HysteriaClientFile, ExactText) {
  Result<std::string> text = buildHysteriaClientConf(System("vpn.example.org", "203.0.113.10"), DefaultHysteria());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "server: \"203.0.113.10:443\"\n"
            "auth: \"secret\"\n"
            "\n"
            "bandwidth:\n"
            "  up: 100 mbps\n"
            "  down: 100 mbps\n"
            "\n"
            "obfs:\n"
            "  type: \"salamander\"\n"
            "  salamander:\n"
            "    password: \"obfs-secret\"\n"
            "\n"
            "socks5:\n"
            "  listen: \"127.0.0.1:1080\"\n"
            "\n"
            "http:\n"
            "  listen: \"127.0.0.1:8080\"\n");
}

TEST(HysteriaClientFile, Variants) {
  struct Case {
    std::string name;
    SystemConfig system;
    HysteriaConfig hysteria;
    std::vector<std::string> present, absent;
  } cases[] = {
      {"listen :8443", System("", "198.51.100.7"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.listen = ":8443";
         return h;
       }(),
       {"server: \"198.51.100.7:8443\"\n"}, {}},
      {"the public address even with a domain", System("vpn.example.org", "198.51.100.7"), DefaultHysteria(),
       {"server: \"198.51.100.7:443\"\n"}, {"vpn.example.org"}},
      {"a listen value with the server's bind address", System("", "198.51.100.7"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.listen = "0.0.0.0:9443";
         return h;
       }(),
       {"server: \"198.51.100.7:9443\"\n"}, {"0.0.0.0"}},
      {"an IPv6 public address", System("", "2001:db8::7"), DefaultHysteria(), {"server: \"[2001:db8::7]:443\"\n"}, {}},
      {"no listen value: the client's default port", System("", "198.51.100.7"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.listen = "";
         return h;
       }(),
       {"server: \"198.51.100.7\"\n"}, {}},
      {"no obfuscation type: no obfs block", System("", "203.0.113.10"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.obfs_type = "";
         return h;
       }(),
       {"  down: 100 mbps\n\nsocks5:\n"}, {"obfs", "salamander", "obfs-secret"}},
      {"no local proxies: their blocks left out", System("", "203.0.113.10"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.socks5_listen = "";
         h.http_listen = "";
         return h;
       }(),
       {"    password: \"obfs-secret\"\n"}, {"socks5", "http"}},
      {"an obfuscation type that is not a plain word becomes a quoted key", System("", "203.0.113.10"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.obfs_type = "a: b";
         return h;
       }(),
       {"  type: \"a: b\"\n  \"a: b\":\n    password: \"obfs-secret\"\n"}, {}},
      {"hostile passwords are quoted and escaped", System("", "203.0.113.10"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.auth_password = " a: \"b\" #c\\\n";
         h.obfs_password = "\x01\x7f\xc2\x85\xe2\x80\xa8\xef\xbb\xbf\t";
         return h;
       }(),
       {"auth: \" a: \\\"b\\\" #c\\\\\\n\"\n", "    password: \"\\x01\\x7F\\x85\\u2028\\uFEFF\\t\"\n"}, {}},
      {"non-ASCII is written as it is", System("", "203.0.113.10"),
       [] {
         HysteriaConfig h = DefaultHysteria();
         h.auth_password = "пароль日本";
         return h;
       }(),
       {"auth: \"пароль日本\"\n"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildHysteriaClientConf(c.system, c.hysteria);
    ASSERT_TRUE(text.ok()) << text.error();
    for (const std::string& part : c.present) EXPECT_NE(text->find(part), std::string::npos) << *text;
    for (const std::string& part : c.absent) EXPECT_EQ(text->find(part), std::string::npos) << *text;
    EXPECT_TRUE(text->ends_with("\"\n"));
    EXPECT_EQ(text->find("\n\n\n"), std::string::npos) << "one empty line between blocks";
  }
}

TEST(HysteriaClientFile, RefusesWhatYAMLCannotCarry) {
  HysteriaConfig bad_utf8 = DefaultHysteria();
  bad_utf8.auth_password = "\xff\xfe";
  Result<std::string> text = buildHysteriaClientConf(System("", "203.0.113.10"), bad_utf8);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "hysteria client file: hysteria.auth_password is not valid UTF-8");

  HysteriaConfig type_key = DefaultHysteria();
  type_key.obfs_type = "type";
  text = buildHysteriaClientConf(System("", "203.0.113.10"), type_key);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(),
            "hysteria client file: hysteria.obfs_type \"type\" would repeat the key \"type\" of the obfs block");
}

// ---- Xray VLESS --------------------------------------------------------------------

XrayConfig DefaultXray() {
  XrayConfig x;
  x.transport_mode = "packet-up";
  x.path = "/app-tcp";
  x.client_uuid = "0b0e5a0c-1f43-4a4e-9a59-2e2c7a1f0d11";
  x.public_host = "vpn.example.org";
  x.public_port = 8443;
  x.security = "tls";
  return x;
}

TEST(XrayClientFile, ExactText) {
  Result<std::string> text = buildXrayClientConf(System("vpn.example.org", "203.0.113.10"), DefaultXray());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, R"({
  "outbounds": [
    {
      "protocol": "vless",
      "settings": {
        "vnext": [
          {
            "address": "203.0.113.10",
            "port": 8443,
            "users": [
              {
                "id": "0b0e5a0c-1f43-4a4e-9a59-2e2c7a1f0d11",
                "encryption": "none"
              }
            ]
          }
        ]
      },
      "streamSettings": {
        "network": "xhttp",
        "security": "tls",
        "tlsSettings": {
          "serverName": "vpn.example.org"
        },
        "xhttpSettings": {
          "host": "vpn.example.org",
          "path": "/app-tcp",
          "mode": "packet-up"
        }
      }
    }
  ]
})");
}

Json Outbound(const std::string& text) {
  Result<Json> parsed = wizard::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << parsed.error();
  return parsed.ok() ? (*parsed)["outbounds"][0] : Json();
}

TEST(XrayClientFile, ServerDefaultsAndAddresses) {
  struct Case {
    std::string name;
    SystemConfig system;
    XrayConfig xray;
    std::string address;
    int64_t port;
    std::string server_name, path, security;
  } cases[] = {
      {"as stored", System("", "203.0.113.10"), DefaultXray(), "203.0.113.10", 8443, "vpn.example.org", "/app-tcp",
       "tls"},
      {"port 0 is the server's 8443", System("", "203.0.113.10"),
       [] {
         XrayConfig x = DefaultXray();
         x.public_port = 0;
         return x;
       }(),
       "203.0.113.10", 8443, "vpn.example.org", "/app-tcp", "tls"},
      {"another port as stored", System("", "203.0.113.10"),
       [] {
         XrayConfig x = DefaultXray();
         x.public_port = 10443;
         return x;
       }(),
       "203.0.113.10", 10443, "vpn.example.org", "/app-tcp", "tls"},
      {"the public address even with a domain", System("other.example.org", "198.51.100.7"), DefaultXray(),
       "198.51.100.7", 8443, "vpn.example.org", "/app-tcp", "tls"},
      {"empty host, path and security: the server's domain, /app-tcp and tls",
       System("node.example.org", "198.51.100.7"),
       [] {
         XrayConfig x = DefaultXray();
         x.public_host = "";
         x.path = "";
         x.security = "";
         return x;
       }(),
       "198.51.100.7", 8443, "node.example.org", "/app-tcp", "tls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildXrayClientConf(c.system, c.xray);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_FALSE(text->ends_with("\n"));
    const Json out = Outbound(*text);
    EXPECT_EQ(out["settings"]["vnext"][0]["address"], c.address);
    EXPECT_EQ(out["settings"]["vnext"][0]["port"], c.port);
    EXPECT_TRUE(out["settings"]["vnext"][0]["port"].is_number_integer());
    EXPECT_EQ(out["streamSettings"]["tlsSettings"]["serverName"], c.server_name);
    EXPECT_EQ(out["streamSettings"]["xhttpSettings"]["host"], c.server_name);
    EXPECT_EQ(out["streamSettings"]["xhttpSettings"]["path"], c.path);
    EXPECT_EQ(out["streamSettings"]["security"], c.security);
  }
}

TEST(XrayClientFile, HostileTextsSurvive) {
  for (const std::string& hostile : HostileTexts()) {
    SCOPED_TRACE(Json(hostile).dump());
    XrayConfig x = DefaultXray();
    x.client_uuid = hostile;
    x.public_host = "h" + hostile;
    x.path = "/" + hostile;
    x.transport_mode = hostile;
    Result<std::string> text = buildXrayClientConf(System("", "203.0.113.10"), x);
    ASSERT_TRUE(text.ok()) << text.error();
    const Json out = Outbound(*text);
    EXPECT_EQ(out["settings"]["vnext"][0]["users"][0]["id"], hostile);
    EXPECT_EQ(out["streamSettings"]["tlsSettings"]["serverName"], "h" + hostile);
    EXPECT_EQ(out["streamSettings"]["xhttpSettings"]["path"], "/" + hostile);
    EXPECT_EQ(out["streamSettings"]["xhttpSettings"]["mode"], hostile);
  }
  XrayConfig bad = DefaultXray();
  bad.client_uuid = "\xc3";
  Result<std::string> text = buildXrayClientConf(System("", "203.0.113.10"), bad);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "xray client file: xray.client_uuid is not valid UTF-8");
}

// ---- Trojan ------------------------------------------------------------------------

TrojanConfig DefaultTrojan() {
  TrojanConfig t;
  t.public_host = "vpn.example.org";
  t.public_port = 9444;
  t.password = "trojan-secret";
  t.transport = "tcp";
  t.path = "/app-ip";
  return t;
}

TEST(TrojanClientFile, ExactText) {
  Result<std::string> text = buildTrojanClientConf(System("vpn.example.org", "203.0.113.10"), DefaultTrojan());
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, R"({
  "inbounds": [
    {"tag": "socks", "port": 10808, "protocol": "socks", "settings": {"auth": "noauth", "udp": true}},
    {"tag": "http", "port": 10809, "protocol": "http"}
  ],
  "outbounds": [
    {
      "tag": "proxy",
      "protocol": "trojan",
      "settings": {
        "servers": [
          {
            "address": "vpn.example.org",
            "port": 9444,
            "password": "trojan-secret"
          }
        ]
      },
      "streamSettings": {
        "network": "tcp",
        "security": "tls",
        "tlsSettings": {
          "serverName": "vpn.example.org"
        }
      }
    },
    {
      "tag": "direct",
      "protocol": "freedom"
    },
    {
      "tag": "block",
      "protocol": "blackhole"
    }
  ],
  "routing": {
    "rules": [
      {
        "type": "field",
        "outboundTag": "proxy",
        "port": "0-65535"
      }
    ]
  }
})");
}

TEST(TrojanClientFile, DefaultsTransportsAndAddresses) {
  struct Case {
    std::string name;
    SystemConfig system;
    TrojanConfig trojan;
    std::string address;
    int64_t port;
    std::string network, server_name;
    bool ws;
    std::string ws_path;
  } cases[] = {
      {"the domain wins", System("vpn.example.org", "203.0.113.10"), DefaultTrojan(), "vpn.example.org", 9444, "tcp",
       "vpn.example.org", false, ""},
      {"no domain: the public address", System("", "203.0.113.10"), DefaultTrojan(), "203.0.113.10", 9444, "tcp",
       "vpn.example.org", false, ""},
      // The server listens on 9444 when the state holds 0, so the client does too.
      {"port 0 is the server's 9444", System("", "203.0.113.10"),
       [] {
         TrojanConfig t = DefaultTrojan();
         t.public_port = 0;
         return t;
       }(),
       "203.0.113.10", 9444, "tcp", "vpn.example.org", false, ""},
      {"empty transport is tcp, empty host the server address", System("", "203.0.113.10"),
       [] {
         TrojanConfig t = DefaultTrojan();
         t.transport = "";
         t.public_host = "";
         return t;
       }(),
       "203.0.113.10", 9444, "tcp", "203.0.113.10", false, ""},
      {"ws with its path", System("vpn.example.org", "203.0.113.10"),
       [] {
         TrojanConfig t = DefaultTrojan();
         t.transport = "ws";
         t.path = "/ws-path";
         return t;
       }(),
       "vpn.example.org", 9444, "ws", "vpn.example.org", true, "/ws-path"},
      // The server's WebSocket path for an empty one is /app-ip.
      {"ws with an empty path: the server's /app-ip", System("", "203.0.113.10"),
       [] {
         TrojanConfig t = DefaultTrojan();
         t.transport = "ws";
         t.path = "";
         t.public_host = "";
         return t;
       }(),
       "203.0.113.10", 9444, "ws", "203.0.113.10", true, "/app-ip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> text = buildTrojanClientConf(c.system, c.trojan);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_FALSE(text->ends_with("\n"));
    Result<Json> parsed = wizard::ParseJson(*text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    const Json& proxy = (*parsed)["outbounds"][0];
    EXPECT_EQ(proxy["settings"]["servers"][0]["address"], c.address);
    EXPECT_EQ(proxy["settings"]["servers"][0]["port"], c.port);
    EXPECT_EQ(proxy["streamSettings"]["network"], c.network);
    EXPECT_EQ(proxy["streamSettings"]["tlsSettings"]["serverName"], c.server_name);
    EXPECT_EQ(proxy["streamSettings"].contains("wsSettings"), c.ws);
    if (c.ws) {
      EXPECT_EQ(proxy["streamSettings"]["wsSettings"]["host"], c.server_name);
      EXPECT_EQ(proxy["streamSettings"]["wsSettings"]["path"], c.ws_path);
    }
  }
}

TEST(TrojanClientFile, HostilePasswordsSurvive) {
  for (const std::string& hostile : HostileTexts()) {
    SCOPED_TRACE(Json(hostile).dump());
    TrojanConfig t = DefaultTrojan();
    t.password = hostile;
    t.transport = "ws";
    t.path = hostile;
    Result<std::string> text = buildTrojanClientConf(System("", "203.0.113.10"), t);
    ASSERT_TRUE(text.ok()) << text.error();
    Result<Json> parsed = wizard::ParseJson(*text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ((*parsed)["outbounds"][0]["settings"]["servers"][0]["password"], hostile);
    EXPECT_EQ((*parsed)["outbounds"][0]["streamSettings"]["wsSettings"]["path"],
              hostile.empty() ? "/app-ip" : hostile);
  }
  TrojanConfig bad = DefaultTrojan();
  bad.password = "ok\x80";
  Result<std::string> text = buildTrojanClientConf(System("", "203.0.113.10"), bad);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error(), "trojan client file: trojan.password is not valid UTF-8");
}

// ---- The shared pieces -------------------------------------------------------------

TEST(ClientFileText, YamlQuoted) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {"\x01\x1f\x7f", "\"\\x01\\x1F\\x7F\""},
      {"\xc2\x85\xc2\x9f\xc2\xa0", "\"\\x85\\x9F\xc2\xa0\""},  // NEL and C1 escaped, NBSP as it is
      {"\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xef\xbf\xbe", "\"\\u2028\\u2029\\uFEFF\\uFFFE\""},
      {"$`'#: -", "\"$`'#: -\""},
      {"日本", "\"日本\""},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::YamlQuoted(c.in), c.out) << c.in;
}

TEST(ClientFileText, YamlKey) {
  EXPECT_EQ(detail::YamlKey("salamander"), "salamander");
  EXPECT_EQ(detail::YamlKey("a-b_c9"), "a-b_c9");
  EXPECT_EQ(detail::YamlKey("yes"), "\"yes\"");
  EXPECT_EQ(detail::YamlKey("9lives"), "\"9lives\"");
  EXPECT_EQ(detail::YamlKey(""), "\"\"");
  EXPECT_EQ(detail::YamlKey("a: b"), "\"a: b\"");
}

TEST(ClientFileText, JsonLayout) {
  Json doc = Json::object();
  doc["a"] = Json::array({Json::object({{"x", 1}, {"y", Json::array({1, 2})}}), Json::object()});
  doc["b"] = Json::array();
  doc["c/d"] = Json::object({{"k", "v\"\n"}});
  Result<std::string> text = detail::JsonLayout(doc, {"/a/0", "/c~1d"});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"a\": [\n"
            "    {\"x\": 1, \"y\": [1, 2]},\n"
            "    {}\n"
            "  ],\n"
            "  \"b\": [],\n"
            "  \"c/d\": {\"k\": \"v\\\"\\n\"}\n"
            "}");
  EXPECT_EQ(*detail::JsonLayout(doc), doc.dump(2));

  Result<std::string> bad = detail::JsonLayout(Json::object({{"k", "\xff"}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("json: "), std::string::npos);
}

}  // namespace
}  // namespace brenlo::report
