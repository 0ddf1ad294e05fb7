// The final report: its services, notes and files for representative states, the
// module versions probed on the node, the page with every value escaped, and the
// archive read back by Python's zipfile and unzip with hostile names contained.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "common/subprocess.h"
#include "report/report.h"
#include "report_support.h"
#include "unit/template/bash_helpers.h"
#include "wizard/json_codec.h"
#include "wizard/json_text.h"

namespace brenlo::report {
namespace {

using wizard::Json;
using wizard::Report;
using wizard::StateData;
using install::testing::TempDir;

// A minimal PEM-framed block whose text is only compared, never parsed; the first certificate
// wraps it in blank lines to show that the trusted file trims them.
constexpr char kPEM[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";

// Probes that find nothing on the node.
ReportProbes NoNode() { return {"/nonexistent-brenlo-modules", "/nonexistent-brenlo-agent", 1000}; }

// Builds from a fresh State with probes that find nothing, so no report here carries a versions
// list and each output depends on the state alone.
Report Build(const StateData& data) {
  wizard::State state(data);
  return BuildReport(state, NoNode());
}

// Turns on three VPN components with one peer, one OpenVPN client and a Fake-TLS MTProxy; the peer
// name "phone #1" shows how a blank and a '#' each become one underscore in a file name.
StateData VPNState() {
  StateData s;
  s.system = {.hostname = "vpn-1", .domain = "vpn.example.org", .public_ip = "203.0.113.10", .wan_iface = "eth0"};
  s.users = {{.username = "ops", .password = "Op-1", .sudoer = true}};
  s.vpn_components.wireguard = s.vpn_components.openvpn_tcp = s.vpn_components.mtproxy = true;
  s.wireguard = {.iface = "wg0", .address_cidr = "10.66.0.1/24", .listen_port = 51820, .public_key = "SRV=",
                 .peers = {{.name = "phone #1", .public_key = "P=", .private_key = "K=", .allowed_ips = "10.66.0.2/32"}}};
  s.openvpn_tcp = {.port = 1194, .network = "10.67.0.0", .netmask = "255.255.255.0",
                   .ccd_users = {{.username = "alice", .ip = "10.67.0.10", .password = "a-pass"}}};
  s.mtproxy = {.variant = "telemt", .port = 443, .secret = "0123456789abcdef0123456789abcdef", .tls_domain = "ab.c"};
  return s;
}

std::vector<std::string> Paths(const Report& r) {
  std::vector<std::string> out;
  for (const auto& file : r.files) out.push_back(file.path);
  return out;
}

std::vector<std::string> Services(const Report& r) {
  std::vector<std::string> out;
  // Joins name and notes with " | " so a note spanning several lines still compares as one string.
  for (const auto& service : r.services) out.push_back(service.name + " | " + service.notes);
  return out;
}

TEST(BuildReport, ServicesNotesAndFilesForRepresentativeStates) {
  // An empty state gives no services and no files, and its JSON leaves out the not_installed and
  // versions keys instead of writing them empty.
  const Report empty = Build(StateData{});
  EXPECT_TRUE(empty.services.empty());
  EXPECT_TRUE(empty.files.empty());
  const Json empty_json = wizard::ToJson(empty);
  EXPECT_FALSE(empty_json.contains("not_installed"));
  EXPECT_FALSE(empty_json.contains("versions"));

  const Report vpn = Build(VPNState());
  EXPECT_EQ(Services(vpn), (std::vector<std::string>{
                               "WireGuard | iface=wg0 port=51820 cidr=10.66.0.1/24",
                               "OpenVPN TCP | port=1194 net=10.67.0.0/255.255.255.0",
                               "MTProxy | telemt (Fake-TLS ab.c), port=443\n"
                               "secret: ee0123456789abcdef0123456789abcdef61622e63\n"
                               "tg://proxy?server=vpn.example.org&port=443&secret=ee0123456789abcdef0123456789abcdef61622e63",
                           }));
  // The server's own WireGuard file keeps its absolute path while client files are bare names; of
  // the selected services only OpenVPN TCP gives a web-admin tunnel, so the bundle holds the
  // all-tunnels file and one single file.
  EXPECT_EQ(Paths(vpn), (std::vector<std::string>{"/etc/wireguard/wg0.conf", "wg-peer-phone__1.conf", "alice-tcp.ovpn",
                                                  "web-admin-tunnels/all-tunnels.json",
                                                  "web-admin-tunnels/ssh___OpenVPN_TCP.json"}));
  // The server-side entry holds a summary of key, port and CIDR rather than a configuration.
  EXPECT_EQ(vpn.files[0].content, "Public key: SRV=\nPort: 51820\nCIDR: 10.66.0.1/24");
  EXPECT_EQ(vpn.files[1].label, "WireGuard peer: phone #1");
  EXPECT_TRUE(vpn.files[1].qr);  // only a WireGuard client file travels as a QR code
  EXPECT_EQ(std::count_if(vpn.files.begin(), vpn.files.end(), [](const auto& f) { return f.qr; }), 1);
  // The qr key is written only when set, so a file without a QR code has no "qr" key at all.
  EXPECT_EQ(wizard::ToJson(vpn.files[1])["qr"], true);
  EXPECT_FALSE(wizard::ToJson(vpn.files[2]).contains("qr"));
  EXPECT_TRUE(vpn.files[1].content.starts_with("[Interface]\nPrivateKey = K=\n")) << vpn.files[1].content;
  // The OpenVPN client label carries the user's password in the visible text.
  EXPECT_EQ(vpn.files[2].label, "OpenVPN TCP client: alice (пароль: a-pass)");
  EXPECT_EQ(vpn.users.size(), 1u);
  // public_ip is written as "ip" and wan_iface as "iface".
  EXPECT_EQ(wizard::ToJson(vpn.system), (Json{{"hostname", "vpn-1"}, {"ip", "203.0.113.10"},
                                             {"domain", "vpn.example.org"}, {"iface", "eth0"}}));

  StateData full = VPNState();
  // With this variant, blanks and capitals included, the MTProxy note falls back to the plain
  // port-and-secret form rather than the Fake-TLS link.
  full.mtproxy.variant = " Official ";
  full.components.web_admin = full.components.firewall = true;
  full.admin_services = {.domain = "admin.example.org"};
  // Two empty forward rules still count, giving rules=2.
  full.firewall = {.wan_iface = "eth0", .wan_ip = "203.0.113.10", .forward_rules = {{}, {}}};
  // Three certificates: an upload with a PEM, a certbot one with a PEM and a self-signed one
  // without; only the first yields a trusted-ca file.
  full.certificates = {{.id = "c1", .name = "Мой CA", .source = "upload", .cert_pem = std::string("\n") + kPEM + "\n\n"},
                       {.id = "c2", .name = "le", .source = "certbot", .cert_pem = kPEM},
                       {.id = "c3", .name = "", .source = "self_signed", .domain = "x.example.org"}};
  full.step_failures = {{.id = "hysteria", .label = "Hysteria2", .error = "exit status 1", .repair = "fix"},
                        {.id = "ufw", .label = "Настройка UFW", .error = "boom"}};
  const Report r = Build(full);
  const std::vector<std::string> services = Services(r);
  EXPECT_EQ(services[2], "MTProxy | port=443 secret=0123456789abcdef0123456789abcdef");
  // After the three VPN services come web-admin and firewall-sync, then three admin URLs all on
  // the admin domain at port 443.
  EXPECT_EQ(std::vector<std::string>(services.begin() + 3, services.end()),
            (std::vector<std::string>{"web-admin | https://admin.example.org:443/web-admin/",
                                      "firewall-sync | wan=eth0 ip=203.0.113.10 rules=2",
                                      "Main Admin (платформа) | https://admin.example.org:443/main/",
                                      "Firewall Admin | https://admin.example.org:443/firewall/",
                                      "SSO (вход) | https://admin.example.org:443/auth/"}));
  // Only a certificate brought with its PEM is one to trust; the certbot one never.
  const std::vector<std::string> paths = Paths(r);
  // "Мой CA" becomes "____CA": the three Cyrillic letters and the blank give four underscores, so
  // each character is replaced once, not each of its bytes.
  EXPECT_EQ(std::count(paths.begin(), paths.end(), "trusted-ca/____CA.crt"), 1);
  EXPECT_EQ(std::count_if(paths.begin(), paths.end(), [](const std::string& p) { return p.starts_with("trusted-ca/"); }), 1);
  const auto ca = std::find_if(r.files.begin(), r.files.end(), [](const auto& f) { return f.path.starts_with("trusted-ca/"); });
  // The surrounding blank lines are trimmed and exactly one newline is appended.
  EXPECT_EQ(ca->content, std::string(kPEM) + "\n");
  EXPECT_EQ(ca->label, "Доверенный CA (импорт в web-admin): Мой CA");
  // Failures keep their order, and a failure with an empty repair has no "repair" key.
  const Json failures = wizard::ToJson(r)["not_installed"];
  EXPECT_EQ(failures, Json::parse(R"([{"id":"hysteria","label":"Hysteria2","error":"exit status 1","repair":"fix"},
                                      {"id":"ufw","label":"Настройка UFW","error":"boom"}])"));
}

// A protocol word containing a blank cannot go into the client format, so the file is still listed
// but its content starts with a "file not created" reason.
TEST(BuildReport, AClientFileItsFormatCannotCarrySaysWhy) {
  StateData s = VPNState();
  s.openvpn_tcp.ccd_users[0].username = "bob";
  s.openvpn_tcp.proto = "tcp server";  // a word with a blank
  const Report r = Build(s);
  const auto file = std::find_if(r.files.begin(), r.files.end(), [](const auto& f) { return f.path == "bob-tcp.ovpn"; });
  ASSERT_NE(file, r.files.end());
  EXPECT_TRUE(file->content.starts_with("Файл не создан: ")) << file->content;
}

// The probe reads a VERSION file in each known module folder and runs the agent with a time limit
// as the third value.
TEST(InstalledVersions, ModuleFilesAndTheClusterAgentUnderATimeLimit) {
  TempDir node;
  std::filesystem::create_directories(node.File("main-admin"));
  std::filesystem::create_directories(node.File("fwadmin"));
  std::filesystem::create_directories(node.File("wg-admin"));  // no VERSION: left out
  // Surrounding blanks and newlines are trimmed, giving "1.4.2".
  node.Write("main-admin/VERSION", " 1.4.2\n");
  // A VERSION file holding only a newline yields "?", while a folder with no VERSION file is left
  // out.
  node.Write("fwadmin/VERSION", "\n");
  node.Write("agent", "#!/bin/sh\necho ' 0.9.1 '\n");
  node.Write("hung-agent", "#!/bin/sh\nexec sleep 30\n");
  chmod(node.File("agent").c_str(), 0755);
  chmod(node.File("hung-agent").c_str(), 0755);

  const auto versions = InstalledVersions({node.path(), node.File("agent"), 2000});
  // Modules come in the order firewall-sync-admin, main-admin, cluster-agent, each with the path
  // it was read from; the agent's printed version is trimmed too.
  EXPECT_EQ(wizard::ToJson(wizard::List<wizard::ReportVersion>(versions)),
            Json::parse(R"([{"module":"firewall-sync-admin","version":"?","path":")" + node.File("fwadmin") + R"("},
                            {"module":"main-admin","version":"1.4.2","path":")" + node.File("main-admin") + R"("},
                            {"module":"cluster-agent","version":"0.9.1","path":")" + node.File("agent") + R"("}])"));

  // The hung agent sleeps for 30 seconds, so finishing within 10 shows the limit cut it off and it
  // was simply left out.
  const auto start = std::chrono::steady_clock::now();
  const auto without_agent = InstalledVersions({node.path(), node.File("hung-agent"), 300});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(without_agent.size(), 2u);
  // An agent path that does not exist is left out in the same way, leaving the two module entries.
  EXPECT_TRUE(InstalledVersions({node.path(), node.File("missing-agent"), 300}).size() == 2u);
}

TEST(ReportPage, EveryValueIsEscapedAndEmptySectionsAreLeftOut) {
  StateData s = VPNState();
  s.system.hostname = "<script>alert(1)</script>";
  s.users[0].password = "<b>&";
  s.users[0].username = "' onmouseover='x";
  s.wireguard.peers[0].name = "\"><img src=x>";
  const std::string page = RenderHTML(Build(s));
  // Angle brackets become &lt; and &gt;, so the hostname can never open a script element.
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  EXPECT_NE(page.find("<td class='val'>&lt;b&gt;&amp;</td>"), std::string::npos);
  // Single quotes are written as &#39; and double quotes as &#34;, so a value cannot break out of
  // an attribute either.
  EXPECT_NE(page.find("<td>&#39; onmouseover=&#39;x</td>"), std::string::npos);
  EXPECT_NE(page.find("WireGuard peer: &#34;&gt;&lt;img src=x&gt;"), std::string::npos);
  EXPECT_EQ(page.find("<img"), std::string::npos);
  // Row builds a label cell and a value cell with these exact class names.
  EXPECT_EQ(Row("IP", "1.2.3.4"), "<tr><td class='label'>IP</td><td class='val'>1.2.3.4</td></tr>");
  // The not-installed section appears only when some step failed.
  EXPECT_EQ(page.find("Не установлено"), std::string::npos);

  s.step_failures = {{.id = "hysteria", .label = "Hysteria2", .error = "exit <status> 1",
                      .repair = "brenlo-installer component install hysteria"}};
  const std::string failed = RenderHTML(Build(s));
  EXPECT_NE(failed.find("<h2>Не установлено</h2>"), std::string::npos);
  // Each failure row holds label, escaped error and repair command in that order.
  EXPECT_NE(failed.find("<tr><td>Hysteria2</td><td class='val'>exit &lt;status&gt; 1</td>"
                        "<td>brenlo-installer component install hysteria</td></tr>"),
            std::string::npos);

  const std::string bare = RenderHTML(Build(StateData{}));
  // The header shows the build time as "YYYY-MM-DD hh:mm:ss" before the server field, so only its
  // shape is checked.
  EXPECT_TRUE(std::regex_search(bare, std::regex("Дата: \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\| Сервер:")));
  EXPECT_NE(bare.find("<h2>Система</h2>"), std::string::npos);
  // With no users, services or files, those sections are left out while the System section stays.
  for (const char* absent : {"Пользователи", "Установленные сервисы", "Конфигурационные файлы"}) {
    EXPECT_EQ(bare.find(absent), std::string::npos) << absent;
  }
  EXPECT_TRUE(bare.ends_with("</body></html>\n"));
}

TEST(ArchiveEntryName, NamesStayInsideTheFolder) {
  // A bare name goes under configs/, a name with a slash keeps its folders, leading slashes go,
  // each ".." segment becomes "__", backslashes, control characters and DEL become '_', empty and
  // "." segments are dropped, and "/" alone becomes "_"; in "a\\..\\b.conf" the dots survive
  // because they are not a whole segment.
  const std::pair<std::string, std::string> cases[] = {
      {"alice-tcp.ovpn", "configs/alice-tcp.ovpn"},
      {"web-admin-tunnels/all-tunnels.json", "web-admin-tunnels/all-tunnels.json"},
      {"/etc/wireguard/wg0.conf", "etc/wireguard/wg0.conf"},
      {"../../evil-tcp.ovpn", "__/__/evil-tcp.ovpn"},
      {"..", "configs/__"},
      {"a\\..\\b.conf", "configs/a_.._b.conf"},
      {"line\nbreak\x7f.ovpn", "configs/line_break_.ovpn"},
      {"//x/./y//", "x/y"},
      {"/", "_"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(ArchiveEntryName(path), name) << path;
}

TEST(ReportArchive, ReadsBackWithZipfileAndUnzipHostileNamesContained) {
  StateData s = VPNState();
  // A username that climbs out of the folder, and a second "alice" whose file name would collide
  // with the first.
  s.openvpn_tcp.ccd_users.push_back({.username = "../../../tmp/evil", .ip = "10.67.0.11", .password = "p"});
  s.openvpn_tcp.ccd_users.push_back({.username = "alice", .ip = "10.67.0.12", .password = "again"});
  const Report report = Build(s);
  Result<std::string> zip = RenderZIP(report);
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempDir dir;
  const Json entries = testing::ReadZip(dir, *zip);
  std::vector<std::string> names;
  for (const Json& entry : entries) {
    names.push_back(entry[0]);
    // Method 8 is Deflate.
    EXPECT_EQ(entry[1], 8) << entry[0];                                  // Deflate
    // 1980-01-01 00:00:00 is the earliest date a zip entry can hold, so every build gives the same
    // bytes for the same report.
    EXPECT_EQ(entry[2], Json::parse("[1980, 1, 1, 0, 0, 0]")) << entry[0];  // the fixed time
  }
  // report.html comes first; the QR file gets an extra .svg entry right after its configuration,
  // the second alice becomes "alice-tcp~2.ovpn", and "../../../tmp/evil" turns into three "__"
  // folders.
  EXPECT_EQ(names, (std::vector<std::string>{"report.html", "etc/wireguard/wg0.conf", "configs/wg-peer-phone__1.conf",
                                             "configs/wg-peer-phone__1.svg", "configs/alice-tcp.ovpn",
                                             "__/__/__/tmp/evil-tcp.ovpn",
                                             "configs/alice-tcp~2.ovpn", "web-admin-tunnels/all-tunnels.json",
                                             "web-admin-tunnels/ssh___OpenVPN_TCP.json"}));
  EXPECT_TRUE(entries[0][3].get<std::string>().starts_with("<!DOCTYPE html>"));
  EXPECT_EQ(entries[1][3], report.files[0].content);
  EXPECT_TRUE(entries[3][3].get<std::string>().starts_with("<svg ")) << entries[3][3];
  // Entry 6 is the renamed duplicate, so it must hold the fifth report file, the second alice, and
  // not the first.
  EXPECT_EQ(entries[6][3], report.files[4].content);

  // unzip -t checks every entry's checksum, so this confirms the archive is well-formed for a
  // second reader besides zipfile.
  const Collected tested = RunCollect({"unzip", "-t", dir.File("report.zip")});
  EXPECT_TRUE(tested.status.ok()) << tested.out;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;
  std::filesystem::create_directories(dir.File("out"));
  const Collected unpacked = RunCollect({"unzip", "-q", dir.File("report.zip"), "-d", dir.File("out")});
  EXPECT_TRUE(unpacked.status.ok()) << unpacked.out;
  // Extraction keeps the hostile file inside the output folder.
  EXPECT_TRUE(dir.Exists("out/__/__/__/tmp/evil-tcp.ovpn"));
}

}  // namespace
}  // namespace brenlo::report
