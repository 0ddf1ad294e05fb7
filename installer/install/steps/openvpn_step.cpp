// The two OpenVPN listeners (TCP and UDP): the record is completed (network, PKI,
// client addresses, passwords and certificates), what was filled in is stored back
// into the state, and the server is written and restarted.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "common/file_io.h"
#include "generate/secrets.h"
#include "install/steps/openvpn.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;
using wizard::OpenVPNConfig;

// Validity periods in days: 825 for each user's client certificate, 3650 for the CA and the server
// certificate. The password length is used only for users whose password is empty.
constexpr long kClientCertDays = 825;
constexpr long kPKIDays = 3650;
constexpr int kClientPasswordLength = 14;

// Lets one StepOpenVPN serve both listeners. It supplies the step name used in field errors and
// logs, the protocol used in node paths and template data, and the state record the step reads and
// writes.
struct Listener {
  std::string_view step;      // "openvpn_tcp"
  std::string_view proto;     // "tcp"
  std::string_view fallback;  // the network when the record's is empty or unreadable
  // A pointer to member, applied as `s.*listener.record`: once under the read lock to copy the
  // record in, once under the write lock to store results back.
  OpenVPNConfig wizard::StateData::*record;
};

constexpr Listener kTCP{"openvpn_tcp", "tcp", kOpenVPNTCPFallback, &wizard::StateData::openvpn_tcp};
constexpr Listener kUDP{"openvpn_udp", "udp", kOpenVPNUDPFallback, &wizard::StateData::openvpn_udp};

std::string DottedMask(int prefix) {
  const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
  return std::to_string(mask >> 24) + "." + std::to_string(mask >> 16 & 255) + "." +
         std::to_string(mask >> 8 & 255) + "." + std::to_string(mask & 255);
}

// A user name becomes a file name (CCD file, client certificate) and the key of a
// users.db line, and is the common name the client certificate carries.
Status RequireVPNUserName(std::string_view field, std::string_view name) {
  // Besides the allowed characters, a leading '.' is refused, which also keeps "." and ".." from
  // becoming file names. "alice@corp" passes; ".x", "-x", "a b" and an empty name fail.
  const bool ok = !name.empty() && name.size() <= 64 && name[0] != '.' && name[0] != '-' &&
                  std::all_of(name.begin(), name.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.' || c == '@';
                  });
  if (!ok) {
    return FieldError(field, "\"" + std::string(name) +
                                 "\" is not a valid VPN user name (letters, digits, _ - . @; not starting with . or -; "
                                 "at most 64 characters)");
  }
  return Status::Ok();
}

// Returns the first problem found, with a field path such as "openvpn_udp.ccd_users[2].username".
// An empty device is checked as "tun", the same default OpenVPNData writes.
Status CheckOpenVPN(const OpenVPNConfig& c, std::string_view step) {
  const std::string prefix(step);
  if (c.port < 1 || c.port > 65535) return FieldError(prefix + ".port", std::to_string(c.port) + " is not a port");
  const std::string device = c.device.empty() ? "tun" : c.device;
  // `rfind(x, 0) == 0` is a prefix test: "tun0" and "tap1" pass, "eth0" fails.
  if (device.rfind("tun", 0) != 0 && device.rfind("tap", 0) != 0) {
    return FieldError(prefix + ".device", "\"" + device + "\" is neither a tun nor a tap device");
  }
  if (Status s = RequireInterfaceName(prefix + ".device", device); !s) return s;
  // Duplicate names are refused because each name keys a CCD file, a client certificate file and a
  // users.db line.
  std::set<std::string> names;
  for (size_t i = 0; i < c.ccd_users.size(); ++i) {
    const wizard::OVPNCCDUser& user = c.ccd_users[i];
    const std::string field = prefix + ".ccd_users[" + std::to_string(i) + "]";
    if (Status s = RequireVPNUserName(field + ".username", user.username); !s) return s;
    if (!names.insert(user.username).second) return FieldError(field + ".username", "\"" + user.username + "\" appears twice");
    if (!user.ip.empty()) {
      if (Status s = RequireAddressOrNetwork(field + ".ip", user.ip); !s || user.ip.find_first_of(":/") != std::string::npos) {
        return FieldError(field + ".ip", "\"" + user.ip + "\" is not an IPv4 address");
      }
    }
    // openssl passwd reads the password as one line of its standard input.
    if (Status s = RequireOneLine(field + ".password", user.password); !s) return s;
  }
  return Status::Ok();
}

// Template data is the record's JSON plus derived fields. The network and netmask come from the
// resolved IPNetwork, not the record's text, and "udp" is a boolean the template can test.
Json OpenVPNData(const OpenVPNConfig& c, const Listener& listener, const IPNetwork& network) {
  Json data = wizard::ToJson(c);
  data["proto"] = listener.proto;
  if (c.device.empty()) data["device"] = "tun";
  data["network"] = network.address;
  data["netmask"] = DottedMask(network.prefix);
  data["dns_push"] = c.dns_push;
  data["udp"] = listener.proto == "udp";
  return data;
}

// The UDP listener shares the TCP listener's PKI, part by part, unless it has its own.
void TakeSharedPKI(OpenVPNConfig& udp, const OpenVPNConfig& tcp) {
  // Each part is filled on its own. A UDP record with only its own tls_auth_key still takes the
  // TCP CA, CA key, server pair and DH parameters.
  for (std::string OpenVPNConfig::*part : {&OpenVPNConfig::ca_cert, &OpenVPNConfig::ca_key, &OpenVPNConfig::server_cert,
                                           &OpenVPNConfig::server_key, &OpenVPNConfig::dh_params,
                                           &OpenVPNConfig::tls_auth_key}) {
    if ((udp.*part).empty()) udp.*part = tcp.*part;
  }
}

// The order matters. Node files are adopted before the PKI is completed, so an existing node PKI
// is reused instead of regenerated. The PKI is completed before user credentials, so client
// certificates are signed by the CA that is finally used.
Status StepOpenVPN(Runner& runner, const Listener& listener) {
  OpenVPNConfig config;
  bool resolver_selected = false;
  {
    // The lock is held only while copying. All later work runs on the local copy.
    auto lock = runner.state().ReadLock();
    const wizard::StateData& s = runner.state();
    config = s.*listener.record;
    // UDP sees the TCP record as it is stored at this moment, including parts a TCP run has
    // already stored.
    if (listener.proto == "udp") TakeSharedPKI(config, s.openvpn_tcp);
    resolver_selected = s.vpn_components.dns;
  }
  if (config.netmask.empty()) config.netmask = "255.255.255.0";
  const IPNetwork network = OpenVPNClientNetwork(config, listener.fallback);
  config.network = network.address;
  if (Status s = CheckOpenVPN(config, listener.step); !s) return s;

  std::vector<std::string> adopted;
  // When UDP already took a CA from TCP, its node PKI is not read, because adoption requires an
  // empty ca_cert.
  const bool pki_from_node = adoptOVPNNodeFiles(config, listener.proto, "/", adopted);
  std::vector<std::string_view> made;
  // After an adoption the certificate parts are already present, so at most a TLS-auth key is
  // made, for example when ta.key was missing.
  if (Status s = completeOVPNPKI(config, listener.step, made); !s) return s;
  fillOVPNUserCreds(
      config, [] { return generate::Password(kClientPasswordLength); },
      [](std::string_view ca_cert, std::string_view ca_key, std::string_view name) {
        return generate::ClientCert(ca_cert, ca_key, name, kClientCertDays);
      });
  config.dns_push = ovpnDNSPush(config.network, resolver_selected);
  {
    // The users, and PKI parts made here, are kept for later runs, the report and the
    // client profiles; the network and a PKI shared from TCP stay local to this run.
    auto lock = runner.state().WriteLock();
    OpenVPNConfig& stored = runner.state().*listener.record;
    stored.ccd_users = config.ccd_users;
    // pki_from_node is true only when this listener's own node files supplied the PKI. A PKI
    // copied from TCP is therefore never written into the UDP record.
    if (pki_from_node) {
      stored.ca_cert = config.ca_cert, stored.ca_key = config.ca_key, stored.dh_params = config.dh_params;
      stored.server_cert = config.server_cert, stored.server_key = config.server_key;
      stored.tls_auth_key = config.tls_auth_key;
    }
    // Only the parts completeOVPNPKI reported as generated are stored. Parts the record already
    // had stay as they were.
    for (const std::string_view part : made) {
      if (part == kMadeCA) stored.ca_cert = config.ca_cert, stored.ca_key = config.ca_key;
      if (part == kMadeServerCert) stored.server_cert = config.server_cert, stored.server_key = config.server_key;
      if (part == kMadeTLSAuth) stored.tls_auth_key = config.tls_auth_key;
    }
  }
  for (const std::string& what : adopted) {
    runner.log("info", listener.step, "OpenVPN " + std::string(listener.proto) + ": взято с узла: " + what);
  }
  for (const std::string_view part : made) {
    runner.log("info", listener.step,
               "OpenVPN " + std::string(listener.proto) + ": в ответах не было, создан заново: " + std::string(part));
  }
  // The template receives the local copy, so it sees the shared PKI and resolved network even
  // though they were not stored.
  return runner.runTemplate(std::string(listener.step), "openvpn", OpenVPNData(config, listener, network));
}

}  // namespace

std::string nextFreeOVPNIP(std::string_view network, std::set<std::string>& used) {
  const std::string_view text = wizard::TrimSpace(network);
  if (std::count(text.begin(), text.end(), '.') != 3) return "";
  const std::string prefix(text.substr(0, text.rfind('.') + 1));
  used.insert(prefix + "1");
  for (int host = 2; host <= 254; ++host) {
    std::string candidate = prefix + std::to_string(host);
    if (!used.contains(candidate)) return candidate;
  }
  return "";
}

std::vector<std::string> ovpnDNSPush(std::string_view network, bool resolver_selected) {
  const std::string_view text = wizard::TrimSpace(network);
  if (resolver_selected && std::count(text.begin(), text.end(), '.') == 3) {
    return {std::string(text.substr(0, text.rfind('.') + 1)) + "1"};
  }
  return {"8.8.8.8", "8.8.4.4"};
}

void fillOVPNUserCreds(OpenVPNConfig& config, const PasswordMaker& make_password,
                       const ClientCertMaker& make_client_cert) {
  std::set<std::string> used;
  for (const wizard::OVPNCCDUser& user : config.ccd_users) {
    if (const std::string_view ip = wizard::TrimSpace(user.ip); !ip.empty()) used.emplace(ip);
  }
  for (wizard::OVPNCCDUser& user : config.ccd_users) {
    if (wizard::TrimSpace(user.ip).empty()) {
      std::string ip = nextFreeOVPNIP(config.network, used);
      // When the network is unreadable or all addresses are taken, the user keeps an empty
      // address.
      if (!ip.empty()) used.insert(ip), user.ip = std::move(ip);
    }
    if (user.password.empty()) user.password = make_password();
    // A certificate is issued only with both CA halves present. A failed issue leaves both user
    // fields as they were.
    if (user.client_cert.empty() && !config.ca_cert.empty() && !config.ca_key.empty()) {
      Result<generate::CertPair> pair = make_client_cert(config.ca_cert, config.ca_key, user.username);
      if (pair.ok()) user.client_cert = pair->cert_pem, user.client_key = pair->key_pem;
    }
  }
}

Status completeOVPNPKI(OpenVPNConfig& config, std::string_view step, std::vector<std::string_view>& made) {
  // Without a CA certificate a new CA is made, replacing any CA key the record had.
  if (config.ca_cert.empty()) {
    Result<generate::CertPair> ca = generate::CA("OpenVPN CA", kPKIDays);
    if (!ca.ok()) return Error{"OpenVPN CA: " + ca.error()};
    config.ca_cert = ca->cert_pem;
    config.ca_key = ca->key_pem;
    // Clearing the server certificate forces the next block to issue a new one from this CA.
    config.server_cert.clear();  // a server certificate of another CA is of no use
    made.push_back(kMadeCA);
  }
  if (config.server_cert.empty() || config.server_key.empty()) {
    // Reached when a CA certificate was given without its key and the server pair is incomplete:
    // nothing could sign it.
    if (config.ca_key.empty()) {
      return FieldError(std::string(step) + ".ca_key",
                        "empty, and the server certificate it would sign is missing: give both, or neither");
    }
    Result<generate::CertPair> server = generate::ServerCert(config.ca_cert, config.ca_key, "server", kPKIDays);
    if (!server.ok()) return Error{"OpenVPN server certificate: " + server.error()};
    config.server_cert = server->cert_pem;
    config.server_key = server->key_pem;
    made.push_back(kMadeServerCert);
  }
  // The TLS-auth key does not depend on the CA and is generated whenever it is empty.
  if (config.tls_auth_key.empty()) {
    config.tls_auth_key = generate::TLSAuthKey();
    made.push_back(kMadeTLSAuth);
  }
  return Status::Ok();
}

namespace {

// Any read failure gives "". Trailing newlines are stripped, so the node's CA can be compared with
// the record's text and an empty file counts as absent.
std::string NodeFile(const std::string& path) {
  Result<std::string> text = ReadFile(path);
  if (!text.ok()) return "";
  while (!text->empty() && text->back() == '\n') text->pop_back();
  return *text;
}

}  // namespace

bool adoptOVPNNodeFiles(OpenVPNConfig& c, std::string_view proto, const std::string& root,
                        std::vector<std::string>& adopted) {
  bool pki_taken = false;
  // With root "/" and proto "tcp" this is "//etc/openvpn/server/pki-tcp/".
  const std::string pki = root + "/etc/openvpn/server/pki-" + std::string(proto) + "/";
  const std::string node_ca = NodeFile(pki + "ca.crt");
  if (c.ca_cert.empty() && !node_ca.empty()) {
    const std::string ca_key = NodeFile(pki + "ca.key"), server_cert = NodeFile(pki + "server.crt"),
                      server_key = NodeFile(pki + "server.key");
    // All four of CA certificate, CA key, server certificate and server key are required, or
    // nothing is taken. ta.key and dh.pem only fill empty fields and may stay empty.
    if (!ca_key.empty() && !server_cert.empty() && !server_key.empty()) {
      c.ca_cert = node_ca;
      c.ca_key = ca_key;
      c.server_cert = server_cert;
      c.server_key = server_key;
      if (c.tls_auth_key.empty()) c.tls_auth_key = NodeFile(pki + "ta.key");
      if (c.dh_params.empty()) c.dh_params = NodeFile(pki + "dh.pem");
      adopted.push_back("PKI (" + pki + ")");
      pki_taken = true;
    }
  }
  for (wizard::OVPNCCDUser& user : c.ccd_users) {
    // Names that would leave the CCD or clients directory, containing '/' or starting with '.',
    // are skipped.
    if (user.username.empty() || user.username.find('/') != std::string::npos || user.username[0] == '.') continue;
    if (wizard::TrimSpace(user.ip).empty()) {
      // "ifconfig-push ADDRESS NETMASK"
      const std::string line = NodeFile(root + "/etc/openvpn/ccd-" + std::string(proto) + "/" + user.username);
      const size_t start = line.rfind("ifconfig-push ", 0) == 0 ? 14 : std::string::npos;
      if (start != std::string::npos) {
        std::string ip = line.substr(start, line.find(' ', start) - start);
        if (RequireAddressOrNetwork("ip", ip).ok() && ip.find_first_of(":/") == std::string::npos) {
          user.ip = ip;
          adopted.push_back("адрес " + user.username);
        }
      }
    }
    // Client files are taken only when the record's CA equals the node's. That covers a CA adopted
    // just above, or one given with identical text, so the certificates match the CA in use.
    if (user.client_cert.empty() && user.client_key.empty() && !node_ca.empty() && c.ca_cert == node_ca) {
      const std::string cert = NodeFile(pki + "clients/" + user.username + ".crt");
      const std::string key = NodeFile(pki + "clients/" + user.username + ".key");
      if (!cert.empty() && !key.empty()) {
        user.client_cert = cert;
        user.client_key = key;
        adopted.push_back("сертификат " + user.username);
      }
    }
  }
  return pki_taken;
}

// Registers both listener steps under the same names used for their field errors.
void AddOpenVPNSteps(StepOperations& operations) {
  operations["openvpn_tcp"] = [](Runner& r) { return StepOpenVPN(r, kTCP); };
  operations["openvpn_udp"] = [](Runner& r) { return StepOpenVPN(r, kUDP); };
}

}  // namespace brenlo::install::steps
