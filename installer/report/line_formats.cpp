// The two line formats: the WireGuard client file (wg-quick INI form) and the OpenVPN
// client profile. Every value stands on one line, so a value that could end its line
// or otherwise change the file's structure is refused, naming the field.
#include <string>
#include <string_view>
#include <utility>

#include "report/client_files.h"
#include "report/client_text.h"

namespace brenlo::report {
namespace {

using detail::DescribeByte;
using detail::FieldError;
using detail::FindLineBreaker;

constexpr std::string_view kWGFile = "wireguard client file";
constexpr std::string_view kOVPNFile = "openvpn client profile";

// A value after "Key = " of a wg-quick file: one line, and no '#' (wg-quick cuts a
// line at its first '#', so the rest of the value would silently go).
Status CheckWGValue(std::string_view field, std::string_view value) {
  size_t bad = FindLineBreaker(value);
  if (bad == std::string_view::npos) bad = value.find('#');
  if (bad == std::string_view::npos) return Status::Ok();
  return FieldError(kWGFile, field, "holds " + DescribeByte(value, bad) + ", which a wg-quick line cannot carry");
}

Status CheckPort(std::string_view file, std::string_view field, int64_t port) {
  if (port >= 1 && port <= 65535) return Status::Ok();
  return FieldError(file, field, "is " + std::to_string(port) + ", not a port (1-65535)");
}

// One word of an OpenVPN directive: OpenVPN splits its lines at blanks, reads quotes
// and backslashes as quoting, and takes a word that starts with '#' or ';' for the
// start of a comment.
Status CheckOVPNWord(std::string_view field, std::string_view value) {
  if (value.empty()) return FieldError(kOVPNFile, field, "is empty");
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    const auto u = static_cast<unsigned char>(c);
    const bool bad = u <= 0x20 || u == 0x7F || c == '"' || c == '\'' || c == '\\' ||
                     (i == 0 && (c == '#' || c == ';'));
    if (bad) {
      const std::string what = c == ' ' ? "a blank" : DescribeByte(value, i);
      return FieldError(kOVPNFile, field, "holds " + what + ", which an OpenVPN directive cannot carry");
    }
  }
  return Status::Ok();
}

// A PEM text trimmed of leading and trailing blanks and line breaks.
std::string_view TrimPEM(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// An inline block <TAG> ... </TAG>. OpenVPN ends the block at the first line that,
// after leading blanks, starts with "</TAG>" (reading in chunks of 256 bytes, so a
// long line can start a chunk anywhere): the closing tag may not appear in the text at
// all. A NUL byte would cut OpenVPN's line short.
Status AppendInlineBlock(std::string_view tag, std::string_view field, std::string_view pem, std::string& out) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::string_view body = TrimPEM(pem);
  if (body.find(close) != std::string_view::npos) {
    return FieldError(kOVPNFile, field, "holds the line " + close + ", which would close its inline block");
  }
  if (body.find('\0') != std::string_view::npos) {
    return FieldError(kOVPNFile, field, "holds a NUL byte, which an OpenVPN profile cannot carry");
  }
  out += open + "\n";
  if (!body.empty()) {
    out += body;
    out += '\n';
  }
  out += close + "\n";
  return Status::Ok();
}

}  // namespace

Result<std::string> buildWGClientConf(const wizard::WGPeer& peer, const wizard::WireGuardConfig& wireguard,
                                      std::string_view endpoint_host) {
  const std::string private_key =
      peer.private_key.empty() ? std::string(kClientPrivateKeyPlaceholder) : peer.private_key;
  const std::string address = peer.allowed_ips.empty() ? std::string(kClientAddressPlaceholder) : peer.allowed_ips;
  const std::string peer_field = "peer \"" + peer.name + "\"";
  using Named = std::pair<std::string, std::string_view>;
  for (const auto& [field, value] : {Named{"private_key of " + peer_field, private_key},
                                     Named{"allowed_ips of " + peer_field, address},
                                     Named{"wireguard.public_key", wireguard.public_key},
                                     Named{"endpoint host", endpoint_host}}) {
    if (Status ok = CheckWGValue(field, value); !ok) return ok.AsError();
  }
  if (Status ok = CheckPort(kWGFile, "wireguard.listen_port", wireguard.listen_port); !ok) return ok.AsError();

  std::string out;
  out += "[Interface]\n";
  out += "PrivateKey = " + private_key + "\n";
  out += "Address = " + address + "\n";
  out += "DNS = 8.8.8.8\n";
  out += "\n";
  out += "[Peer]\n";
  out += "PublicKey = " + wireguard.public_key + "\n";
  out += "AllowedIPs = 0.0.0.0/0\n";
  out += "Endpoint = " + JoinHostPort(endpoint_host, std::to_string(wireguard.listen_port)) + "\n";
  out += "PersistentKeepalive = " + std::to_string(peer.keepalive) + "\n";
  return out;
}

Result<std::string> buildOVPNClientConf(const wizard::SystemConfig& system, const wizard::OpenVPNConfig& listener,
                                        const wizard::OVPNCCDUser& user) {
  const std::string server = PublicServerAddress(system);
  if (Status ok = CheckOVPNWord("proto", listener.proto); !ok) return ok.AsError();
  if (Status ok = CheckOVPNWord("server address (system.public_ip)", server); !ok) return ok.AsError();
  if (Status ok = CheckPort(kOVPNFile, "port", listener.port); !ok) return ok.AsError();

  std::string out;
  out += "client\n";
  out += "dev tun\n";
  out += "# Data channel offload (DCO) is switched off: on some Windows builds it fails\n";
  out += "# with error 121 (\"The semaphore timeout period has expired\").\n";
  out += "disable-dco\n";
  out += "proto " + listener.proto + "\n";
  out += "remote " + server + " " + std::to_string(listener.port) + "\n";
  out += "resolv-retry infinite\n";
  out += "nobind\n";
  out += "persist-key\n";
  out += "persist-tun\n";
  out += "remote-cert-tls server\n";
  out += "data-ciphers AES-256-GCM:AES-128-GCM:CHACHA20-POLY1305\n";
  out += "cipher AES-256-GCM\n";
  out += "auth SHA256\n";
  out += "verb 3\n";
  out += "auth-user-pass\n";
  out += "\n";
  if (Status ok = AppendInlineBlock("ca", "ca_cert", listener.ca_cert, out); !ok) return ok.AsError();
  out += "\n";
  const std::string who = " of user \"" + user.username + "\"";
  if (Status ok = AppendInlineBlock("cert", "client_cert" + who, user.client_cert, out); !ok) return ok.AsError();
  out += "\n";
  if (Status ok = AppendInlineBlock("key", "client_key" + who, user.client_key, out); !ok) return ok.AsError();
  out += "\n";
  out += "key-direction 1\n";
  if (Status ok = AppendInlineBlock("tls-auth", "tls_auth_key", listener.tls_auth_key, out); !ok) {
    return ok.AsError();
  }
  return out;
}

}  // namespace brenlo::report
