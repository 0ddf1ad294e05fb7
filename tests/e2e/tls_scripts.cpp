// Writes the scripts of the certificate and proxy steps for the TLS node test
// (e2e/node/tls.sh), rendered as an installation would render them:
//   DIR/ok/       certificates (uploaded, certbot HTTP-01, acme.sh DNS-01), hysteria,
//                 xray (VLESS, Trojan and TUIC) and stunnel; hostile text in every
//                 free-text field these steps accept
//   DIR/nocert/   hysteria with a certificate id that resolves to nothing
//   DIR/state.json the state after the steps (the TUIC credentials they generated)
// Each hostile value holds commands that create /brenlo-canary-N when a shell runs
// them. The runtime checksums come from BRENLO_RUNTIME_SUMS, as on a node.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "generate/certificates.h"
#include "generate/secrets.h"
#include "render_steps.h"
#include "wizard/json_codec.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace {

using brenlo::wizard::StateData;

int counter = 0;

std::string Canary() {
  const std::string file = "/brenlo-canary-" + std::to_string(++counter);
  return "x$(touch " + file + ")`touch " + file + "`'; touch " + file + "; '\"; touch " + file + "; \"#: \\";
}

// The same with line breaks and the end word of every here-document the scripts
// write, each followed by a command, for the fields that may hold several lines.
std::string MultiLineCanary() {
  std::string text = Canary();
  const std::string file = "/brenlo-canary-" + std::to_string(counter);
  for (const char* word : {"HYSTERIA", "XRAY_VLESS", "XRAY_TROJAN", "TUIC", "STUNNEL", "DROPIN", "UNIT", "REFRESH"}) {
    text += "\n" + std::string(word) + "\ntouch " + file;
  }
  return text + "\n";
}

StateData TLSState() {
  StateData s;
  s.components.vpn_server = true;
  s.vpn_components.hysteria = s.vpn_components.xray = s.vpn_components.trojan = s.vpn_components.stunnel = true;
  s.system.domain = "tls-e2e.example.test";
  const auto uploaded = brenlo::generate::SelfSignedTLS({"upload.example.test"}, 30).value();
  s.certificates = {
      {.id = "cert-up", .name = Canary(), .source = "upload", .domain = "upload.example.test",
       .cert_pem = uploaded.cert_pem, .key_pem = uploaded.key_pem},
      {.id = "cert-http", .name = "http", .source = "certbot", .domain = "tls-e2e.example.test",
       .email = "ops@example.test", .challenge = "http"},
      {.id = "cert-dns", .name = "dns", .source = "certbot", .domain = "tls-e2e.example.test",
       .alt_names = {"www.tls-e2e.example.test"}, .challenge = "dns", .dns_provider = "cloudflare",
       .dns_creds = {{"CF_Token", "t'o\"k$en`id`\nline two"}, {"CF_Account_ID", MultiLineCanary()}}},
  };
  s.hysteria = {.listen = ":8443", .auth_password = MultiLineCanary(), .obfs_type = "salamander",
                .obfs_password = MultiLineCanary(), .masquerade_url = MultiLineCanary(), .cert_id = "cert-up"};
  s.xray = {.transport_mode = MultiLineCanary(), .path = MultiLineCanary(), .h3_path = MultiLineCanary(),
            .client_uuid = brenlo::generate::UUID(), .public_host = MultiLineCanary(), .public_port = 10443,
            .cert_id = "cert-dns"};
  s.trojan = {.public_host = MultiLineCanary(), .public_port = 9444, .password = MultiLineCanary(), .transport = "ws",
              .path = MultiLineCanary(), .cert_id = "cert-dns"};
  s.stunnel = {.accept_port = 4433, .connect_port = 3344, .cert_id = "cert-http"};
  return s;
}

bool WriteSteps(brenlo::wizard::State& state, const std::filesystem::path& dir, std::initializer_list<const char*> ids) {
  const brenlo::Status status = brenlo::e2e::RenderStepsTo(state, dir, ids);
  if (!status.ok()) std::fprintf(stderr, "%s: %s\n", dir.c_str(), status.error().c_str());
  return status.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  brenlo::wizard::State ok(TLSState());
  if (!WriteSteps(ok, dir / "ok", {"certificates", "hysteria", "xray", "stunnel"})) return 1;
  std::ofstream(dir / "state.json") << brenlo::wizard::DumpJson(brenlo::wizard::ToJson(
      static_cast<const StateData&>(ok)));
  StateData nocert = TLSState();
  nocert.hysteria.cert_id = "cert-gone";
  brenlo::wizard::State broken(nocert);
  return WriteSteps(broken, dir / "nocert", {"hysteria"}) ? 0 : 1;
}
