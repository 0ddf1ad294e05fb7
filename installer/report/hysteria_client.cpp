// The Hysteria 2 client file (YAML). Every text is a double-quoted scalar, so no value
// can change the document's structure; blocks are separated by one empty line.
#include <string>
#include <string_view>

#include "report/client_files.h"
#include "report/client_text.h"

namespace brenlo::report {
namespace {

constexpr std::string_view kFile = "hysteria client file";

// The port of a listen address (":443", "0.0.0.0:443", "[::]:443" give "443"); a
// value without a colon is taken as the port itself.
std::string_view ListenPort(std::string_view listen) {
  const size_t colon = listen.rfind(':');
  return colon == std::string_view::npos ? listen : listen.substr(colon + 1);
}

}  // namespace

Result<std::string> buildHysteriaClientConf(const wizard::SystemConfig& system,
                                            const wizard::HysteriaConfig& hysteria) {
  const std::string host = PublicServerAddress(system);
  if (Status ok = detail::CheckUtf8(kFile, {{"system.public_ip", host},
                                             {"hysteria.listen", hysteria.listen},
                                             {"hysteria.auth_password", hysteria.auth_password},
                                             {"hysteria.obfs_type", hysteria.obfs_type},
                                             {"hysteria.obfs_password", hysteria.obfs_password},
                                             {"hysteria.socks5_listen", hysteria.socks5_listen},
                                             {"hysteria.http_listen", hysteria.http_listen}});
      !ok) {
    return ok.AsError();
  }
  // The obfuscation settings sit under a key named after the type, beside "type".
  if (hysteria.obfs_type == "type") {
    return detail::FieldError(kFile, "hysteria.obfs_type", "\"type\" would repeat the key \"type\" of the obfs block");
  }

  // The server address: the public address with the port the server listens on (the
  // listen value may carry the server's own bind address, which a client cannot use).
  const std::string_view port = ListenPort(hysteria.listen);
  const std::string server = port.empty() ? host : JoinHostPort(host, port);

  using detail::YamlQuoted;
  std::string out;
  out += "server: " + YamlQuoted(server) + "\n";
  out += "auth: " + YamlQuoted(hysteria.auth_password) + "\n";
  out += "\n";
  out += "bandwidth:\n";
  out += "  up: 100 mbps\n";
  out += "  down: 100 mbps\n";
  // The server has an obfs block only when a type is set; a client with obfuscation
  // against a server without cannot connect.
  if (!hysteria.obfs_type.empty()) {
    out += "\n";
    out += "obfs:\n";
    out += "  type: " + YamlQuoted(hysteria.obfs_type) + "\n";
    out += "  " + detail::YamlKey(hysteria.obfs_type) + ":\n";
    out += "    password: " + YamlQuoted(hysteria.obfs_password) + "\n";
  }
  // A local proxy without a listen address is left out rather than written empty.
  if (!hysteria.socks5_listen.empty()) {
    out += "\n";
    out += "socks5:\n";
    out += "  listen: " + YamlQuoted(hysteria.socks5_listen) + "\n";
  }
  if (!hysteria.http_listen.empty()) {
    out += "\n";
    out += "http:\n";
    out += "  listen: " + YamlQuoted(hysteria.http_listen) + "\n";
  }
  return out;
}

}  // namespace brenlo::report
