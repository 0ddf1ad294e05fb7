// The two JSON client files in Xray's format: the VLESS (XHTTP) outbound and the
// complete Trojan client. Every text is a JSON string, so any value survives.
#include <string>
#include <string_view>

#include "report/client_files.h"
#include "report/client_text.h"

namespace brenlo::report {
namespace {

using wizard::Json;

// The file names that head each error, so a refused value names the file it was meant for.
constexpr std::string_view kXrayFile = "xray client file";
constexpr std::string_view kTrojanFile = "trojan client file";

// Lays the document out as text; on failure, the error is wrapped with the file name. one_line
// lists paths, such as "/inbounds/0", whose members stay on one line; by default there are none.
Result<std::string> Laid(std::string_view file, const Json& document, const std::set<std::string>& one_line = {}) {
  Result<std::string> text = detail::JsonLayout(document, one_line);
  if (!text.ok()) return Wrap(file, text.AsError());
  return text;
}

}  // namespace

Result<std::string> buildXrayClientConf(const wizard::SystemConfig& system, const wizard::XrayConfig& xray) {
  // Every text field is checked for valid UTF-8 before any of them goes into the document, since a
  // JSON string has to carry valid UTF-8; a bad field ends the build, naming that field.
  if (Status ok = detail::CheckUtf8(kXrayFile, {{"system.public_ip", system.public_ip},
                                                {"system.domain", system.domain},
                                                {"xray.client_uuid", xray.client_uuid},
                                                {"xray.security", xray.security},
                                                {"xray.public_host", xray.public_host},
                                                {"xray.path", xray.path},
                                                {"xray.transport_mode", xray.transport_mode}});
      !ok) {
    return ok.AsError();
  }
  // The values the server completes before it writes vless.json, so that the
  // client meets the listener that actually runs.
  const int64_t port = xray.public_port == 0 ? kXrayDefaultPublicPort : xray.public_port;
  // The TLS server name and the XHTTP host fall back to the domain, while the address to dial
  // comes from PublicServerAddress, so the two can differ.
  const std::string host = xray.public_host.empty() ? system.domain : xray.public_host;
  const std::string path = xray.path.empty() ? std::string(kXrayDefaultPath) : xray.path;
  // An empty path or security takes its default; transport_mode has no default and is written as
  // given, even when it is empty.
  const std::string security = xray.security.empty() ? "tls" : xray.security;

  Json user = Json::object();
  user["id"] = xray.client_uuid;
  user["encryption"] = "none";
  Json server = Json::object();
  server["address"] = PublicServerAddress(system);
  server["port"] = port;
  server["users"] = Json::array({user});
  Json stream = Json::object();
  stream["network"] = "xhttp";
  stream["security"] = security;
  stream["tlsSettings"] = Json::object();
  stream["tlsSettings"]["serverName"] = host;
  stream["xhttpSettings"] = Json::object();
  stream["xhttpSettings"]["host"] = host;
  stream["xhttpSettings"]["path"] = path;
  stream["xhttpSettings"]["mode"] = xray.transport_mode;
  Json outbound = Json::object();
  outbound["protocol"] = "vless";
  outbound["settings"] = Json::object();
  outbound["settings"]["vnext"] = Json::array({server});
  outbound["streamSettings"] = stream;
  Json document = Json::object();
  document["outbounds"] = Json::array({outbound});
  // No paths are kept on one line.
  return Laid(kXrayFile, document);
}

Result<std::string> buildTrojanClientConf(const wizard::SystemConfig& system, const wizard::TrojanConfig& trojan) {
  // Checked like the Xray file, and before TrojanServerAddress reads the domain and the address.
  if (Status ok = detail::CheckUtf8(kTrojanFile, {{"system.domain", system.domain},
                                                  {"system.public_ip", system.public_ip},
                                                  {"trojan.password", trojan.password},
                                                  {"trojan.transport", trojan.transport},
                                                  {"trojan.public_host", trojan.public_host},
                                                  {"trojan.path", trojan.path}});
      !ok) {
    return ok.AsError();
  }
  const std::string address = TrojanServerAddress(system);
  // The port and WebSocket path the server listens on when the state holds none
  // (the Xray step completes its copy the same way).
  const int64_t port = trojan.public_port == 0 ? kTrojanDefaultPublicPort : trojan.public_port;
  // An empty transport becomes "tcp", so the WebSocket block below is added only when "ws" is set
  // explicitly.
  const std::string network = trojan.transport.empty() ? "tcp" : trojan.transport;
  // With no public host, the TLS server name (and the WebSocket host) is the dialled address
  // itself.
  const std::string host = trojan.public_host.empty() ? address : trojan.public_host;

  Json socks = Json::object();
  socks["tag"] = "socks";
  // A local SOCKS inbound on 10808 without authentication and with UDP; the HTTP inbound below
  // takes 10809. Neither sets a listen address.
  socks["port"] = 10808;
  socks["protocol"] = "socks";
  socks["settings"] = Json::object();
  socks["settings"]["auth"] = "noauth";
  socks["settings"]["udp"] = true;
  Json http = Json::object();
  http["tag"] = "http";
  http["port"] = 10809;
  http["protocol"] = "http";

  Json server = Json::object();
  server["address"] = address;
  server["port"] = port;
  server["password"] = trojan.password;
  Json stream = Json::object();
  stream["network"] = network;
  stream["security"] = "tls";
  stream["tlsSettings"] = Json::object();
  stream["tlsSettings"]["serverName"] = host;
  if (network == "ws") {
    stream["wsSettings"] = Json::object();
    stream["wsSettings"]["host"] = host;
    // An empty path takes kTrojanDefaultPath, the path the server listens on when the state holds
    // none.
    stream["wsSettings"]["path"] = trojan.path.empty() ? std::string(kTrojanDefaultPath) : trojan.path;
  }
  Json proxy = Json::object();
  proxy["tag"] = "proxy";
  proxy["protocol"] = "trojan";
  proxy["settings"] = Json::object();
  proxy["settings"]["servers"] = Json::array({server});
  proxy["streamSettings"] = stream;
  Json direct = Json::object();
  direct["tag"] = "direct";
  direct["protocol"] = "freedom";
  Json block = Json::object();
  block["tag"] = "block";
  block["protocol"] = "blackhole";

  Json rule = Json::object();
  rule["type"] = "field";
  rule["outboundTag"] = "proxy";
  // The range 0-65535 covers every port, so all traffic that this rule matches goes to the proxy
  // outbound.
  rule["port"] = "0-65535";

  Json document = Json::object();
  document["inbounds"] = Json::array({socks, http});
  document["outbounds"] = Json::array({proxy, direct, block});
  document["routing"] = Json::object();
  document["routing"]["rules"] = Json::array({rule});
  // Each of the two inbounds is laid on one line; the rest of the document follows the default
  // layout.
  return Laid(kTrojanFile, document, {"/inbounds/0", "/inbounds/1"});
}

}  // namespace brenlo::report
