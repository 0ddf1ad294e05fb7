// QR codes of the report: the SVG drawn from known matrices (its rectangles cover
// exactly the dark modules, inside the quiet zone), Debian's libqrencode loaded at run
// time or missing, and every code of the page and of the archive read back with
// rsvg-convert and zbarimg as the exact client file, hostile peer names contained.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/subprocess.h"
#include "report/qr_svg.h"
#include "report/report.h"
#include "report_support.h"
#include "unit/template/bash_helpers.h"

namespace brenlo::report {
namespace {

using install::testing::TempDir;
using wizard::Json;
using wizard::StateData;

constexpr char kMissingLibrary[] = "libbrenlo-missing-qrencode.so.4";

// A matrix from rows of "#" (dark) and "." (light).
QrMatrix Matrix(const std::vector<std::string>& rows) {
  QrMatrix m{.width = static_cast<int>(rows.size()), .dark = {}};
  for (const std::string& row : rows) {
    for (const char c : row) m.dark.push_back(c == '#');
  }
  return m;
}

// The cells the SVG's path paints, in view-box coordinates: the pen starts on the
// middle line of a row ("M<x> <y>.5") and each "m<dx> <dy>h<n>" strokes n modules of one
// row. Fails the test on any other path text, or on a cell painted twice.
std::set<std::pair<int, int>> PaintedCells(const std::string& svg) {
  std::smatch d;
  const std::regex path(R"(<path stroke='#000' stroke-width='1' d='M(\d+) (\d+)\.5([^']*)'/>)");
  EXPECT_TRUE(std::regex_search(svg, d, path)) << svg;
  if (d.empty()) return {};
  int x = std::stoi(d[1]), y = std::stoi(d[2]);
  const std::string runs = d[3];
  const std::regex run(R"(m(-?\d+) (-?\d+)h(\d+))");
  std::set<std::pair<int, int>> cells;
  size_t read = 0;
  for (std::sregex_iterator it(runs.begin(), runs.end(), run), end; it != end; ++it) {
    EXPECT_EQ(it->position(0), static_cast<std::ptrdiff_t>(read)) << "stray text in the path: " << runs;
    read = static_cast<size_t>(it->position(0) + it->length(0));
    x += std::stoi((*it)[1]);
    y += std::stoi((*it)[2]);
    for (int i = std::stoi((*it)[3]); i > 0; --i, ++x) {
      EXPECT_TRUE(cells.insert({x, y}).second) << "painted twice: " << (*it)[0];
    }
  }
  EXPECT_EQ(read, runs.size()) << "stray text at the end of the path: " << runs;
  return cells;
}

std::set<std::pair<int, int>> DarkCells(const QrMatrix& m) {
  std::set<std::pair<int, int>> cells;
  for (int y = 0; y < m.width; ++y) {
    for (int x = 0; x < m.width; ++x) {
      if (m.Dark(x, y)) cells.insert({x + kQrQuietZone, y + kQrQuietZone});
    }
  }
  return cells;
}

TEST(QrSvg, ASmallMatrixExactly) {
  EXPECT_EQ(QrSvg(Matrix({"##.", "...", "#.#"})),
            "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 11 11' width='44' height='44' "
            "shape-rendering='crispEdges'><rect width='11' height='11' fill='#fff'/>"
            "<path stroke='#000' stroke-width='1' d='M4 4.5m0 0h2m-2 2h1m1 0h1'/></svg>");
}

TEST(QrSvg, PaintsExactlyTheDarkModulesInsideTheQuietZone) {
  const std::optional<QrMatrix> encoded = QrEncoder().Encode("https://example.org/?a=1");
  ASSERT_TRUE(encoded.has_value()) << "libqrencode4 is a build dependency (scripts/install-deps.sh)";
  const QrMatrix cases[] = {
      Matrix({"#"}),
      Matrix({".."}),  // nothing dark: an empty path
      Matrix({"####", "####", "####", "####"}),
      Matrix({"#.#.#", ".#.#.", "#.#.#", ".#.#.", "#.#.#"}),
      Matrix({"#...#", "##.##", ".....", "#####", "....#"}),  // runs at both edges of a row
      *encoded,
  };
  for (const QrMatrix& m : cases) {
    const std::string svg = QrSvg(m);
    const int side = m.width + 2 * kQrQuietZone;
    const std::string view = std::to_string(side);
    const std::string pixels = std::to_string(side * kQrModulePixels);
    EXPECT_NE(svg.find("viewBox='0 0 " + view + " " + view + "' width='" + pixels + "' height='" + pixels + "'"),
              std::string::npos)
        << svg;
    EXPECT_NE(svg.find("<rect width='" + view + "' height='" + view + "' fill='#fff'/>"), std::string::npos) << svg;
    EXPECT_EQ(PaintedCells(svg), DarkCells(m)) << svg;
  }
  EXPECT_EQ(encoded->width, 25);  // version 2 at the lowest error correction
}

TEST(QrEncoder, LoadsTheLibraryOrStaysWithout) {
  struct Case {
    std::string library;
    std::string text;
    bool available;
    int width;  // 0: no symbol
  };
  const Case cases[] = {
      {kQrLibrary, "hello", true, 21},                // the smallest symbol
      {kQrLibrary, std::string(2953, 'x'), true, 177},  // the most bytes a symbol holds
      {kQrLibrary, std::string(2954, 'x'), true, 0},
      {kQrLibrary, "", true, 0},
      {kQrLibrary, std::string("a\0b", 3), true, 0},  // a C string would cut it short
      {kMissingLibrary, "hello", false, 0},
      {"libz.so.1", "hello", false, 0},  // a library without the functions
  };
  for (const Case& c : cases) {
    const QrEncoder encoder(c.library);
    EXPECT_EQ(encoder.available(), c.available) << c.library;
    const std::optional<QrMatrix> m = encoder.Encode(c.text);
    EXPECT_EQ(m.has_value() ? m->width : 0, c.width) << c.library << " " << c.text.size();
    if (m) {
      EXPECT_EQ(m->dark.size(), static_cast<size_t>(m->width * m->width));
    }
  }
}

// The peers of the decoding tests: hostile names, two that make one file name, and
// one whose file cannot be made (it carries no code).
StateData PeersState() {
  StateData s;
  s.system = {.hostname = "vpn-1", .domain = "vpn.example.org", .public_ip = "203.0.113.10", .wan_iface = "eth0"};
  s.vpn_components.wireguard = s.vpn_components.openvpn_tcp = true;
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/24", .listen_port = 51820,
                 .public_key = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="};
  const char* names[] = {"phone #1", "<script>alert(1)</script>", "../x", "a\"b'c", "a b", "a_b", "Мой телефон"};
  int host = 2;
  for (const char* name : names) {
    s.wireguard.peers.push_back({.name = name, .public_key = "P=", .private_key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=",
                                 .allowed_ips = "10.66.0." + std::to_string(host++) + "/32", .keepalive = 25});
  }
  s.wireguard.peers.push_back({.name = "broken", .private_key = "K=", .allowed_ips = "10.66.0.9/32\n[Peer]"});
  s.openvpn_tcp = {.port = 1194, .network = "10.67.0.0", .netmask = "255.255.255.0",
                   .ccd_users = {{.username = "alice", .ip = "10.67.0.10", .password = "a-pass"}}};
  return s;
}

ReportProbes Probes(const std::string& qr_library = kQrLibrary) {
  return {"/nonexistent-brenlo-modules", "/nonexistent-brenlo-agent", 1000, qr_library};
}

std::vector<std::string> QrContents(const wizard::Report& report) {
  std::vector<std::string> out;
  for (const wizard::ReportFile& file : report.files) {
    if (file.qr) out.push_back(file.content);
  }
  return out;
}

// The text of a QR code drawn as SVG: rendered to PNG by rsvg-convert, read by zbarimg
// byte for byte (no character set guessing, no line added).
std::string Decode(const TempDir& dir, const std::string& svg) {
  dir.Write("code.svg", svg);
  const Collected png = RunCollect({"rsvg-convert", dir.File("code.svg"), "-o", dir.File("code.png")});
  EXPECT_TRUE(png.status.ok()) << png.status.error();
  const Collected text = RunCollect({"zbarimg", "--quiet", "--raw", "-Sbinary", dir.File("code.png")});
  EXPECT_TRUE(text.status.ok()) << "zbarimg found no code: " << text.status.error();
  return text.out;
}

bool DecodingToolsPresent() {
  return RunCollect({"sh", "-c", "command -v rsvg-convert && command -v zbarimg"}).status.ok();
}

std::vector<std::string> InlineSvgs(const std::string& page) {
  std::vector<std::string> out;
  for (size_t at = page.find("<svg "); at != std::string::npos; at = page.find("<svg ", at + 1)) {
    out.push_back(page.substr(at, page.find("</svg>", at) + 6 - at));
  }
  return out;
}

TEST(ReportQrCodes, ThePageCarriesOneCodePerClientFileThatDecodesToItExactly) {
  if (!DecodingToolsPresent()) GTEST_SKIP() << "rsvg-convert or zbarimg missing (librsvg2-bin, zbar-tools)";
  wizard::State state(PeersState());
  const wizard::Report report = BuildReport(state, Probes());
  const std::vector<std::string> expected = QrContents(report);
  ASSERT_EQ(expected.size(), 7u);  // every peer but the broken one
  const std::string page = BuildHTML(state, Probes());
  const std::vector<std::string> svgs = InlineSvgs(page);
  ASSERT_EQ(svgs.size(), expected.size());
  TempDir dir;
  for (size_t i = 0; i < svgs.size(); ++i) EXPECT_EQ(Decode(dir, svgs[i]), expected[i]) << i;
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_EQ(page.find("QR-коды не показаны"), std::string::npos);
  EXPECT_NE(page.find("<figcaption>QR-код для приложения WireGuard</figcaption>"), std::string::npos);
}

TEST(ReportQrCodes, TheArchiveCarriesEachCodeBesideItsFileHostileNamesContained) {
  if (!DecodingToolsPresent()) GTEST_SKIP() << "rsvg-convert or zbarimg missing (librsvg2-bin, zbar-tools)";
  wizard::State state(PeersState());
  const Result<std::string> zip = BuildZIP(state, Probes());
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempDir dir;
  const Json entries = testing::ReadZip(dir, *zip);
  std::vector<std::string> names;
  for (const Json& entry : entries) names.push_back(entry[0]);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "report.html", "etc/wireguard/wg0.conf",
                       "configs/wg-peer-phone__1.conf", "configs/wg-peer-phone__1.svg",
                       "configs/wg-peer-_script_alert_1___script_.conf", "configs/wg-peer-_script_alert_1___script_.svg",
                       "configs/wg-peer-___x.conf", "configs/wg-peer-___x.svg",
                       "configs/wg-peer-a_b_c.conf", "configs/wg-peer-a_b_c.svg",
                       "configs/wg-peer-a_b.conf", "configs/wg-peer-a_b.svg",
                       "configs/wg-peer-a_b~2.conf", "configs/wg-peer-a_b~2.svg",
                       "configs/wg-peer-___________.conf", "configs/wg-peer-___________.svg",
                       "configs/wg-peer-broken.conf", "configs/alice-tcp.ovpn",
                       "web-admin-tunnels/all-tunnels.json", "web-admin-tunnels/ssh___OpenVPN_TCP.json"}));
  int decoded = 0;
  for (size_t i = 1; i < entries.size(); ++i) {
    if (!entries[i][0].get<std::string>().ends_with(".svg")) continue;
    EXPECT_EQ(Decode(dir, entries[i][3]), entries[i - 1][3].get<std::string>()) << entries[i][0];
    ++decoded;
  }
  EXPECT_EQ(decoded, 7);
  // The archive's page carries the same codes as its entries.
  EXPECT_EQ(InlineSvgs(entries[0][3]).size(), 7u);
  EXPECT_EQ(InlineSvgs(entries[0][3])[0], entries[3][3]);
}

// A report's codes are drawn once and kept for its later pages and archives; a report
// whose texts changed must get codes of its own, and the first one again its first codes.
TEST(ReportQrCodes, AChangedReportGetsCodesOfItsOwn) {
  if (!DecodingToolsPresent()) GTEST_SKIP() << "rsvg-convert or zbarimg missing (librsvg2-bin, zbar-tools)";
  wizard::State state(PeersState());
  const std::string first = InlineSvgs(BuildHTML(state, Probes()))[0];
  {
    auto lock = state.WriteLock();
    state.wireguard.peers[0].allowed_ips = "10.66.0.99/32";
  }
  const std::string changed = QrContents(BuildReport(state, Probes()))[0];
  const std::string second = InlineSvgs(BuildHTML(state, Probes()))[0];
  TempDir dir;
  EXPECT_EQ(Decode(dir, second), changed);
  {
    auto lock = state.WriteLock();
    state.wireguard.peers[0].allowed_ips = "10.66.0.2/32";
  }
  EXPECT_EQ(InlineSvgs(BuildHTML(state, Probes()))[0], first);
}

TEST(ReportQrCodes, WithoutTheLibraryTheReportStillBuildsWithOneQuietLine) {
  wizard::State state(PeersState());
  const std::string page = BuildHTML(state, Probes(kMissingLibrary));
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("<p class='label'>QR-коды не показаны: на сервере нет libqrencode4.</p>"), std::string::npos);
  EXPECT_NE(page.find("[Interface]\nPrivateKey = yAnz5TF"), std::string::npos);
  const Result<std::string> zip = BuildZIP(state, Probes(kMissingLibrary));
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempDir dir;
  const Json entries = testing::ReadZip(dir, *zip);
  EXPECT_EQ(entries.size(), 13u);  // the page and the twelve files, no code
  for (const Json& entry : entries) EXPECT_FALSE(entry[0].get<std::string>().ends_with(".svg")) << entry[0];

  // A report without a file for a code says nothing about the library.
  StateData no_peers = PeersState();
  no_peers.wireguard.peers.clear();
  EXPECT_EQ(BuildHTML(wizard::State(no_peers), Probes(kMissingLibrary)).find("QR-код"), std::string::npos);
}

}  // namespace
}  // namespace brenlo::report
