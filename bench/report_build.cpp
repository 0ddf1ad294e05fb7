// Measures the final report for a full-profile state with many WireGuard peers: the
// report record, its HTML page and its ZIP archive (each built on every request, the
// page and the archive with a QR code per peer, drawn for the first of them), the page once more without the QR
// library, side by side with references of the same size: the state written as JSON,
// and the report's files compressed as one zlib stream. Prints one "name: value" line
// per figure. A third argument names a file to write the page to, to look at it.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "generate/secrets.h"
#include "report/report.h"
#include "wizard/json_codec.h"
#include "wizard/json_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using brenlo::wizard::StateData;

StateData FullProfile(int peers) {
  StateData s;
  s.system = {.hostname = "node-1", .domain = "vpn.example.org", .public_ip = "203.0.113.10", .wan_iface = "eth0"};
  s.users = {{.username = "ops", .password = brenlo::generate::Password(16), .sudoer = true},
             {.username = "<script>alert(1)</script>", .password = "p&<b>"}};
  s.step_failures = {{.id = "hysteria", .label = "Hysteria2", .error = "exit status 1",
                      .repair = "brenlo-installer component install hysteria"}};
  auto& v = s.vpn_components;
  v.wireguard = v.openvpn_tcp = v.openvpn_udp = v.hysteria = v.xray = v.trojan = v.stunnel = v.mtproxy = true;
  s.components.wg_admin = s.components.web_admin = s.components.firewall = true;
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/22", .listen_port = 51820, .public_key = "SERVERKEY="};
  for (int i = 0; i < peers; ++i) {
    const auto pair = brenlo::generate::WGKeyPair().value();
    s.wireguard.peers.push_back({.name = "peer-" + std::to_string(i), .public_key = pair.public_key,
                                 .private_key = pair.private_key,
                                 .allowed_ips = "10.66." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2) + "/32",
                                 .keepalive = 25});
  }
  for (auto* listener : {&s.openvpn_tcp, &s.openvpn_udp}) {
    listener->port = 1194;
    listener->network = "10.67.0.0";
    listener->netmask = "255.255.255.0";
    listener->ca_cert = std::string(1200, 'C');
    listener->tls_auth_key = std::string(600, 'T');
    for (int i = 0; i < 20; ++i) listener->ccd_users.push_back({.username = "user" + std::to_string(i), .ip = "10.67.0." + std::to_string(i + 10), .password = "pw"});
  }
  s.hysteria = {.listen = ":8443", .auth_password = "hy", .obfs_type = "salamander", .obfs_password = "ob"};
  s.xray = {.client_uuid = "5f0c2b9e-7f43-4c36-9d38-8c5b1a0f6e21"};
  s.trojan = {.password = "tr", .transport = "ws"};
  s.mtproxy = {.port = 443, .secret = brenlo::generate::HexSecret(16), .tls_domain = "www.example.org"};
  return s;
}

template <class Work>
double BestMilliseconds(int rounds, Work&& work) {
  double best = 1e18;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const brenlo::bench::RunSize size = brenlo::bench::ParseRunSize(argc, argv, {200, 20});
  const StateData state = FullProfile(size.lines);
  const brenlo::report::ReportProbes probes{"/nonexistent", "/nonexistent", 1000};
  brenlo::wizard::State shared(state);
  const brenlo::wizard::Report report = brenlo::report::BuildReport(shared, probes);
  std::string files;
  for (const auto& file : report.files) files += file.content;

  brenlo::report::ReportProbes without_qr = probes;
  without_qr.qr_library = "libbrenlo-bench-no-qrencode.so";

  size_t html_bytes = 0, zip_bytes = 0, plain_bytes = 0;
  // The first page draws the QR codes; later pages and archives of the same report
  // reuse them.
  const double first_html = BestMilliseconds(1, [&] { html_bytes = brenlo::report::BuildHTML(shared, probes).size(); });
  const double build = BestMilliseconds(size.rounds, [&] { (void)brenlo::report::BuildReport(shared, probes); });
  const double html = BestMilliseconds(size.rounds, [&] { html_bytes = brenlo::report::BuildHTML(shared, probes).size(); });
  const double plain =
      BestMilliseconds(size.rounds, [&] { plain_bytes = brenlo::report::BuildHTML(shared, without_qr).size(); });
  const double zip = BestMilliseconds(size.rounds, [&] { zip_bytes = brenlo::report::BuildZIP(shared, probes)->size(); });
  const double json = BestMilliseconds(size.rounds, [&] { (void)brenlo::wizard::DumpJson(brenlo::wizard::ToJson(state)); });
  const double deflate = BestMilliseconds(size.rounds, [&] {
    uLongf out_size = compressBound(files.size());
    std::string out(out_size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &out_size, reinterpret_cast<const Bytef*>(files.data()), files.size(),
              Z_DEFAULT_COMPRESSION);
  });
  const std::string page = brenlo::report::BuildHTML(shared, probes);
  size_t codes = 0;
  for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) ++codes;
  std::printf("first html (draws the codes) ms: %.2f\n", first_html);
  std::printf("peers: %d\nreport files: %zu\nreport build ms: %.2f\nhtml ms: %.2f (%zu bytes, %zu QR codes)\n"
              "html without the QR library ms: %.2f (%zu bytes)\nzip ms: %.2f (%zu bytes)\n",
              size.lines, report.files.size(), build, html, html_bytes, codes, plain, plain_bytes, zip, zip_bytes);
  if (argc > 3) std::ofstream(argv[3]) << page;
  std::printf("reference state as JSON ms: %.2f\nreference zlib of the files ms: %.2f (%zu bytes in)\n", json, deflate,
              files.size());
  return 0;
}
