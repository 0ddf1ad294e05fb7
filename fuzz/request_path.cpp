// The server's request path without sockets: the raw bytes a client sends go through
// the same HTTP parser (Beast, with the session's header and body limits), the same
// conversion into a Request and the same router and handlers as on a connection.
// The literal @SESSION@ anywhere in the input is replaced by a valid session token,
// so the fuzzer reaches the handlers behind the login too. Handlers that act on the
// host or the network, or that are slow by design (installation, key and DH
// generation, certificates, detection, answers-file import and export with its key
// derivation; import has a target of its own), are not called: their requests are
// still parsed and converted.
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "common/embedded.h"
#include "fuzz_support.h"
#include "generate/random.h"
#include "server/core.h"
#include "server/handlers.h"
#include "server/http_session.h"
#include "server/request_reading.h"
#include "server/sessions.h"
#include "wizard/defaults.h"

namespace {

namespace http = boost::beast::http;
namespace server = brenlo::server;

std::string RandomHex() {
  std::array<unsigned char, 24> bytes{};
  if (!brenlo::generate::ReadRandom(bytes)) brenlo::fuzz::Fail("no random bytes");
  std::string hex;
  for (unsigned char b : bytes) {
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

struct World {
  std::string dir;
  std::unique_ptr<server::Core> core;
  brenlo::wizard::StateData fresh;
};

World& TheWorld() {
  static World world = [] {
    brenlo::fuzz::SilenceDiagnostics();
    World w;
    std::string pattern = "/tmp/brenlo-fuzz-server-XXXXXX";
    if (const char* tmp = std::getenv("TMPDIR")) pattern = std::string(tmp) + "/brenlo-fuzz-server-XXXXXX";
    if (!::mkdtemp(pattern.data())) brenlo::fuzz::Fail("mkdtemp failed");
    w.dir = pattern;
    static std::string removed_at_exit = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(removed_at_exit, ignored);
    });
    server::Config config;
    config.listen_addr = "127.0.0.1:0";
    config.login = "admin";
    config.password = RandomHex();  // never guessed: every login fails and stays bounded
    config.version = "fuzz";
    config.web_root = brenlo::embedded::WebRoot();
    config.tls_dir = w.dir + "/tls";
    config.admin_ca_path = w.dir + "/admin-ca.crt";
    config.host_root = w.dir + "/host";
    config.payload_root = w.dir + "/payloads";
    config.report_probes = {w.dir + "/opt", w.dir + "/agent", 1000};
    w.core = std::make_unique<server::Core>(std::move(config));
    w.fresh = brenlo::wizard::FreshStateData(brenlo::fuzz::FixedRandom);
    return w;
  }();
  return world;
}

bool Routed(const server::Request& request) {
  for (std::string_view held_back :
       {"/api/install/start", "/api/generate/", "/api/cert/", "/api/detect/", "/api/config/"}) {
    if (request.path.starts_with(held_back)) return false;
  }
  return true;
}

int Done(server::Core& core, const std::string& token) {
  core.sessions.Remove(token);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  World& world = TheWorld();
  server::Core& core = *world.core;
  // Every input starts from the same state, and with a valid token to hand.
  {
    auto hold = core.states.HoldForInstall();
    core.states.ReplaceHeld(std::make_shared<brenlo::wizard::State>(world.fresh));
  }
  const std::string token = core.sessions.Create();
  std::string bytes(brenlo::fuzz::AsText(data, size));
  for (size_t at = bytes.find("@SESSION@"); at != std::string::npos; at = bytes.find("@SESSION@", at)) {
    bytes.replace(at, 9, token);
    at += token.size();
  }

  // As a connection reads: the header first, then the body under the limit that
  // depends on whether the header carries a valid session.
  http::request_parser<http::string_body> parser;
  parser.header_limit(server::kHeaderLimit);
  parser.body_limit(server::kSessionBodyLimit);
  boost::beast::error_code ec;
  size_t used = 0;
  auto feed = [&] {
    while (!ec && used < bytes.size() && !parser.is_done() && !(parser.is_header_done() && !parser.eager())) {
      const size_t n = parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
      if (n == 0 && !ec) break;
      used += n;
    }
  };
  feed();
  if (ec || !parser.is_header_done()) return Done(core, token);
  server::Request header_only;
  header_only.headers = server::HeadersOf(parser.get().base());
  if (!server::CarriesValidSession(core.sessions, header_only)) {
    const auto length = parser.content_length();
    if (length && *length > server::kOpenBodyLimit) return Done(core, token);  // answered 413
    parser.body_limit(server::kOpenBodyLimit);
  }
  parser.eager(true);
  feed();
  if (!ec && !parser.is_done()) parser.put_eof(ec);
  if (!ec && parser.is_done()) {
    server::HttpRequest message = parser.release();
    std::optional<server::Request> request = server::ToRequest(message, "127.0.0.1:40000", true);
    if (request && Routed(*request)) {
      server::Response response = server::Route(core, *request);
      if (response.status < 100 || response.status > 599) brenlo::fuzz::Fail("a status outside 100-599");
    }
  }
  return Done(core, token);
}
