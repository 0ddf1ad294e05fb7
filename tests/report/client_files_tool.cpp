// Prints the client configuration files (report/client_files.h) of states, for the
// tests that read them back with real parsers.
//
//   brenlo-client-files < STATE.json
//       STATE.json holds any of the state sections "system", "wireguard", "openvpn_tcp",
//       "openvpn_udp", "hysteria", "xray", "trojan" (decoded by the wizard's codec).
//       Prints one JSON object: for every file the state yields, its key
//       ("wg/N" for peer N, "ovpn/tcp/N" and "ovpn/udp/N" for user N of a listener,
//       "hysteria", "xray", "trojan") with {"text": ...} or {"error": ...}.
//
//   brenlo-client-files --samples DIR
//       Writes sample files made with real key material (the installer's own
//       generators) into DIR for the sandbox test (report/node/client_tools.sh):
//       wgN.conf and wgN.expect (the values wg should read back), and
//       wg-server.conf (the server side of wg1.conf); *.ovpn with creds.txt (a user name
//       and password for auth-user-pass) and the server's ca.crt, server.crt,
//       server.key and ta.key.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "generate/certificates.h"
#include "generate/secrets.h"
#include "report/client_files.h"
#include "wizard/json_codec.h"
#include "wizard/json_text.h"
#include "wizard/records.h"

namespace {

namespace report = brenlo::report;
namespace wizard = brenlo::wizard;
using wizard::Json;

Json Entry(const brenlo::Result<std::string>& text) {
  Json entry = Json::object();
  if (text.ok()) {
    entry["text"] = *text;
  } else {
    entry["error"] = text.error();
  }
  return entry;
}

template <class Record>
bool Section(const Json& state, const char* key, Record& record) {
  if (!state.contains(key)) return false;
  brenlo::Status merged = wizard::MergeJson(state[key], record);
  if (!merged.ok()) {
    std::cerr << key << ": " << merged.error() << "\n";
    std::exit(2);
  }
  return true;
}

int PrintFiles() {
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  brenlo::Result<Json> state = wizard::ParseJson(input);
  if (!state.ok() || !state->is_object()) {
    std::cerr << "state: " << (state.ok() ? "not an object" : state.error()) << "\n";
    return 2;
  }
  wizard::SystemConfig system;
  Section(*state, "system", system);
  Json out = Json::object();
  if (wizard::WireGuardConfig wg; Section(*state, "wireguard", wg)) {
    for (size_t i = 0; i < wg.peers.size(); ++i) {
      out["wg/" + std::to_string(i)] =
          Entry(report::buildWGClientConf(wg.peers[i], wg, report::WireGuardEndpointHost(system)));
    }
  }
  for (const char* proto : {"tcp", "udp"}) {
    if (wizard::OpenVPNConfig listener; Section(*state, (std::string("openvpn_") + proto).c_str(), listener)) {
      for (size_t i = 0; i < listener.ccd_users.size(); ++i) {
        out[std::string("ovpn/") + proto + "/" + std::to_string(i)] =
            Entry(report::buildOVPNClientConf(system, listener, listener.ccd_users[i]));
      }
    }
  }
  if (wizard::HysteriaConfig h; Section(*state, "hysteria", h)) {
    out["hysteria"] = Entry(report::buildHysteriaClientConf(system, h));
  }
  if (wizard::XrayConfig x; Section(*state, "xray", x)) out["xray"] = Entry(report::buildXrayClientConf(system, x));
  if (wizard::TrojanConfig t; Section(*state, "trojan", t)) {
    out["trojan"] = Entry(report::buildTrojanClientConf(system, t));
  }
  std::cout << wizard::DumpJson(out, {.style = wizard::JsonStyle::kIndented, .escape_html = false}) << "\n";
  return 0;
}

template <class T>
T Must(brenlo::Result<T> result, const char* what) {
  if (!result.ok()) {
    std::cerr << what << ": " << result.error() << "\n";
    std::exit(1);
  }
  return std::move(result).value();
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

int WriteSamples(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);

  // WireGuard: the server and three peers, with IPv4 and IPv6 endpoints, keepalive on
  // and off, one address and two. Each file's expect file lists what `wg showconf`
  // must print once the stripped file is loaded.
  const brenlo::generate::WGKeys server = Must(brenlo::generate::WGKeyPair(), "server keys");
  wizard::WireGuardConfig wg{.listen_port = 51820, .private_key = server.private_key, .public_key = server.public_key};
  struct WGSample {
    std::string address, endpoint_ip;
    int64_t keepalive;
  } wg_samples[] = {
      {"10.66.67.2/32", "203.0.113.10", 25},
      {"10.66.67.3/32", "2001:db8::10", 0},
      {"10.66.67.4/32, fd00:66::4/128", "203.0.113.10", 60},
  };
  int n = 0;
  for (const WGSample& s : wg_samples) {
    const brenlo::generate::WGKeys keys = Must(brenlo::generate::WGKeyPair(), "peer keys");
    const wizard::WGPeer peer{.name = "peer" + std::to_string(++n), .public_key = keys.public_key,
                              .private_key = keys.private_key, .allowed_ips = s.address, .keepalive = s.keepalive};
    wizard::SystemConfig system;
    system.public_ip = s.endpoint_ip;
    const std::string text = Must(report::buildWGClientConf(peer, wg, report::WireGuardEndpointHost(system)), "wg");
    Write(dir / ("wg" + std::to_string(n) + ".conf"), text);
    std::string expect = "PrivateKey = " + keys.private_key + "\n" + "PublicKey = " + server.public_key + "\n" +
                         "AllowedIPs = 0.0.0.0/0\n" + "Endpoint = " + report::JoinHostPort(s.endpoint_ip, "51820") +
                         "\n";
    if (s.keepalive > 0) expect += "PersistentKeepalive = " + std::to_string(s.keepalive) + "\n";
    Write(dir / ("wg" + std::to_string(n) + ".expect"), expect);
    // The server's side of the first peer, for a handshake through its file.
    if (n == 1) {
      Write(dir / "wg-server.conf", "[Interface]\nPrivateKey = " + server.private_key +
                                        "\nListenPort = 51820\n\n[Peer]\nPublicKey = " + keys.public_key +
                                        "\nAllowedIPs = 10.66.67.2/32\n");
    }
  }
  // The placeholders of a peer without keys and a state without addresses: wg-quick
  // must still read the file (the operator fills them in).
  wizard::SystemConfig nowhere;
  Write(dir / "wg-placeholders.conf",
        Must(report::buildWGClientConf(wizard::WGPeer{.name = "empty"}, wg, report::WireGuardEndpointHost(nowhere)),
             "wg placeholders"));

  // OpenVPN: a CA with a client certificate, the tls-auth key; a TCP and a UDP
  // listener; PEM texts with CRLF line ends and blanks around them.
  const auto ca = Must(brenlo::generate::CA("brenlo-test-ca", 30), "CA");
  const auto client = Must(brenlo::generate::ClientCert(ca.cert_pem, ca.key_pem, "alice", 30), "client cert");
  const auto server_cert = Must(brenlo::generate::ServerCert(ca.cert_pem, ca.key_pem, "vpn.example.org", 30),
                                "server cert");
  const std::string tls_auth = brenlo::generate::TLSAuthKey();
  Write(dir / "ca.crt", ca.cert_pem);
  Write(dir / "server.crt", server_cert.cert_pem);
  Write(dir / "server.key", server_cert.key_pem);
  Write(dir / "ta.key", tls_auth);
  wizard::SystemConfig system;
  system.domain = "vpn.example.org";
  system.public_ip = "203.0.113.10";
  for (const char* proto : {"tcp", "udp"}) {
    wizard::OpenVPNConfig listener{.port = 3344, .proto = proto, .ca_cert = ca.cert_pem,
                                   .tls_auth_key = tls_auth};
    const wizard::OVPNCCDUser alice{.username = "alice", .password = "pw", .client_cert = client.cert_pem,
                                    .client_key = client.key_pem};
    Write(dir / ("alice-" + std::string(proto) + ".ovpn"),
          Must(report::buildOVPNClientConf(system, listener, alice), "ovpn"));
    std::string crlf_cert;
    for (const char c : client.cert_pem) crlf_cert += c == '\n' ? std::string("\r\n") : std::string(1, c);
    listener.ca_cert = "\n\n  " + ca.cert_pem + "\n \t\n";
    const wizard::OVPNCCDUser bob{.username = "bob", .password = "pw", .client_cert = crlf_cert,
                                  .client_key = "  \n" + client.key_pem + "\n\n"};
    Write(dir / ("crlf-" + std::string(proto) + ".ovpn"),
          Must(report::buildOVPNClientConf(system, listener, bob), "ovpn crlf"));
  }
  Write(dir / "creds.txt", "alice\npw\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return PrintFiles();
  if (argc == 3 && std::string(argv[1]) == "--samples") return WriteSamples(argv[2]);
  std::cerr << "usage: brenlo-client-files < STATE.json | brenlo-client-files --samples DIR\n";
  return 2;
}
