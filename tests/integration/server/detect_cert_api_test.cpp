// The detection and certificate endpoints of the real binary. Detection runs the
// stand-in `ip` and `curl` first on the binary's PATH and looks for an earlier
// installation below a folder of the test; certificate requests go round trip into
// the wizard state, and every refusal leaves that state as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/subprocess.h"
#include "generate/certificates.h"
#include "generate/detect.h"
#include "http_client_support.h"
#include "installer_process_support.h"
#include "wizard/json_text.h"

namespace brenlo::server {
namespace {

using namespace testing;
using wizard::Json;

namespace fs = std::filesystem;

class DetectAndCertAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = tmp_.path();
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/root");
    // The stand-ins answer after the mode the test writes into a file.
    Script("ip",
           "mode=$(cat '" + dir + "/mode' 2>/dev/null)\n"
           "case \"$*:$mode\" in\n"
           "'-4 route get 1.1.1.1:public') echo '1.1.1.1 via 198.51.100.1 dev ens3 src 198.51.100.7 uid 0' ;;\n"
           "'-4 route get 1.1.1.1:nat') echo '1.1.1.1 via 10.0.0.1 dev eth0 src 10.0.0.5 uid 0' ;;\n"
           "'-4 route show default:public') echo 'default via 198.51.100.1 dev ens3 proto static' ;;\n"
           "'-4 route show default:nat') echo 'default via 10.0.0.1 dev eth0 proto dhcp' ;;\n"
           "*) echo 'RTNETLINK answers: Network is unreachable' >&2; exit 2 ;;\n"
           "esac");
    Script("curl",
           "[ \"$*\" = '-4 -s --max-time 5 https://api.ipify.org' ] || exit 99\n"
           "case $(cat '" + dir + "/mode' 2>/dev/null) in\n"
           "nat) echo 203.0.113.50 ;;\n"
           "garbage) echo 'Service Unavailable' ;;\n"
           "*) exit 28 ;;\n"
           "esac");
    const std::uint16_t port = FreePort();
    installer_ = std::make_unique<Installer>(
        Args("127.0.0.1", port),
        std::vector<std::string>{"BRENLO_INSTALLER_TLS_DIR=" + dir + "/tls", "BRENLO_INSTALLER_HOST_ROOT=" + dir + "/root",
                                 "PATH=" + dir + "/bin:" + std::getenv("PATH")});
    Result<BinarySession> session = LogIn(*installer_, port, dir + "/tls");
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = *session;
  }

  void Script(const std::string& name, const std::string& body) {
    const std::string path = tmp_.path() + "/bin/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  void Mode(const std::string& mode) { std::ofstream(tmp_.path() + "/mode") << mode; }

  void Touch(const std::string& path) {
    const fs::path full = tmp_.path() + "/root" + path;
    fs::create_directories(full.parent_path());
    std::ofstream(full) << "";
  }

  std::pair<int, std::string> Call(const std::string& method, const std::string& path, const std::string& body = "") {
    Result<Answer> answer = Fetch(session_.endpoint, method, path, session_.bearer, body);
    EXPECT_TRUE(answer.ok()) << path << ": " << answer.error();
    if (!answer) return {0, ""};
    return {answer->status, answer->body};
  }

  Json State() {
    auto [status, body] = Call("GET", "/api/wizard/state");
    EXPECT_EQ(status, 200);
    return wizard::ParseJson(body).value();
  }

  TempFolder tmp_;
  std::unique_ptr<Installer> installer_;
  BinarySession session_;
};

TEST_F(DetectAndCertAPI, PublicAddressAndWANInterface) {
  struct Case {
    std::string mode;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"public", 200, R"({"ip":"198.51.100.7","iface":"ens3"})"},
      {"nat", 200, R"({"ip":"203.0.113.50","iface":"eth0"})"},
      {"offline", 500, R"({"error":"cannot detect public IP"})"},
      {"garbage", 500, R"({"error":"invalid IP from api.ipify.org: Service Unavailable"})"},
  };
  for (const Case& c : cases) {
    Mode(c.mode);
    EXPECT_EQ(Call("POST", "/api/detect/ip"), std::pair(c.status, c.body + "\n")) << c.mode;
  }
  EXPECT_EQ(Call("GET", "/api/detect/ip"), std::pair(404, std::string("{\"error\":\"not found\"}\n")));
}

TEST_F(DetectAndCertAPI, InterfacesAsTheHostHasThem) {
  Result<std::vector<generate::NetworkInterface>> here = generate::DetectInterfaces();
  ASSERT_TRUE(here.ok()) << here.error();
  Json want = Json::object();
  want["interfaces"] = nullptr;
  for (const auto& i : *here) want["interfaces"].push_back(Json{{"name", i.name}, {"ip", i.ip}, {"cidr", i.cidr}});
  auto [status, body] = Call("POST", "/api/detect/interfaces");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, wizard::DumpJson(want) + "\n");
}

TEST_F(DetectAndCertAPI, EarlierInstallationByItsFiles) {
  struct Case {
    std::string add;  // the file that appears before the request ("" = none)
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", R"({"mode":"fresh","existing":{"nginx":false,"auth":false,"wg_admin":false,"web_admin":false,"firewall":false}})"},
      {"/etc/brenlo-session.secret",
       R"({"mode":"fresh","existing":{"nginx":false,"auth":false,"wg_admin":false,"web_admin":false,"firewall":false}})"},
      {"/opt/fwadmin/fwadmin-backend",
       R"({"mode":"fresh","existing":{"nginx":false,"auth":true,"wg_admin":false,"web_admin":false,"firewall":false}})"},
      {"/opt/web-admin/web-admin-backend",
       R"({"mode":"addon","existing":{"nginx":false,"auth":true,"wg_admin":false,"web_admin":true,"firewall":false}})"},
      {"/etc/nginx/sites-available/brenlo-services.conf",
       R"({"mode":"addon","existing":{"nginx":true,"auth":true,"wg_admin":false,"web_admin":true,"firewall":false}})"},
  };
  for (const Case& c : cases) {
    if (!c.add.empty()) Touch(c.add);
    EXPECT_EQ(Call("GET", "/api/detect/install"), std::pair(200, c.want + "\n")) << c.add;
  }
  for (const char* alone : {"/opt/wg-admin/wg-admin-backend", "/opt/firewall-sync/firewall-sync.sh"}) {
    fs::remove_all(tmp_.path() + "/root");
    Touch(alone);
    Json answer = wizard::ParseJson(Call("GET", "/api/detect/install").second).value();
    EXPECT_EQ(answer["mode"], "addon") << alone;
  }
  EXPECT_EQ(Call("POST", "/api/detect/install").first, 404);
}

// The expiry date of a certificate made now for `days` days, as the registry writes it.
std::string ExpiryAfter(long days) {
  const std::time_t then = std::time(nullptr) + days * 86400;
  std::tm tm{};
  gmtime_r(&then, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// A certificate and key made by `openssl req` with the subject CN.
generate::CertPair OpenSSLReq(const std::string& dir, const std::string& cn) {
  Collected made = RunCollect({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", dir + "/up.key",
                               "-out", dir + "/up.crt", "-subj", "/CN=" + cn, "-days", "90"},
                              {.err = Stream::kToStdoutPipe});
  EXPECT_TRUE(made.status.ok()) << made.out;
  return {File(dir + "/up.crt"), File(dir + "/up.key")};
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(DetectAndCertAPI, CertificatesRoundTripThroughTheState) {
  auto create = [&](const Json& body) {
    auto [status, text] = Call("POST", "/api/cert/create", body.dump());
    EXPECT_EQ(status, 200) << text;
    Json answer = wizard::ParseJson(text).value();
    EXPECT_EQ(Keys(answer), std::vector<std::string>{"certificate"});
    return answer["certificate"];
  };
  const Json self = create({{"source", "self_signed"}, {"domain", " 203.0.113.7 "}, {"id", "../../evil"}});
  EXPECT_TRUE(std::regex_match(self["id"].get<std::string>(), std::regex("cert-[0-9]{19}"))) << self["id"];
  EXPECT_EQ(Keys(self), (std::vector<std::string>{"id", "name", "source", "domain", "cert_pem", "key_pem", "not_after",
                                                   "fingerprint"}));
  EXPECT_EQ(self["name"], "203.0.113.7");
  EXPECT_EQ(self["domain"], "203.0.113.7");
  EXPECT_EQ(self["not_after"], ExpiryAfter(825));
  Result<generate::CertSummary> info = generate::CertInfo(self["cert_pem"].get<std::string>());
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->name, "203.0.113.7");
  EXPECT_EQ(self["fingerprint"], info->fingerprint.substr(0, 16));
  EXPECT_TRUE(generate::KeyMatchesCert(self["cert_pem"].get<std::string>(), self["key_pem"].get<std::string>()).ok());

  Json state = State();
  EXPECT_EQ(state["certificates"], Json::array({self}));
  for (const Json& front : {state["main"]["panels"], state["admin_services"]}) {
    EXPECT_EQ(front["tls_mode"], "reuse");
    EXPECT_EQ(front["cert_id"], self["id"]);
    EXPECT_EQ(front["domain"], "203.0.113.7");
  }

  const Json http = create({{"source", "certbot"},
                            {"domain", "le.example"},
                            {"email", " ops@le.example "},
                            {"alt_names", {" www.le.example ", "", "  "}},
                            {"cert_pem", ""}});
  EXPECT_EQ(http["challenge"], "http");
  EXPECT_EQ(http["email"], "ops@le.example");
  EXPECT_EQ(http["alt_names"], Json::array({"www.le.example"}));
  EXPECT_EQ(http["name"], "le.example");
  EXPECT_FALSE(http.contains("cert_pem"));
  const Json dns = create({{"source", "certbot"},
                           {"domain", "*.dns.example"},
                           {"email", "ops@dns.example"},
                           {"challenge", "dns"},
                           {"dns_provider", "cloudflare"},
                           {"dns_creds", {{"CF_Token", "t0k3n"}}}});
  EXPECT_EQ(dns["dns_creds"], (Json{{"CF_Token", "t0k3n"}}));
  const generate::CertPair uploaded = OpenSSLReq(tmp_.path(), "up.example");
  const Json upload = create({{"source", "upload"}, {"cert_pem", "\n" + uploaded.cert_pem}, {"key_pem", uploaded.key_pem}});
  EXPECT_EQ(upload["domain"], "up.example");
  EXPECT_EQ(upload["name"], "up.example");
  EXPECT_EQ(upload["cert_pem"], "\n" + uploaded.cert_pem);  // as sent, untrimmed
  EXPECT_EQ(upload["key_pem"], uploaded.key_pem);
  EXPECT_EQ(upload["not_after"], ExpiryAfter(90));

  state = State();
  EXPECT_EQ(state["certificates"], Json::array({self, http, dns, upload}));
  EXPECT_EQ(state["main"]["panels"]["cert_id"], self["id"]);  // the first one stays

  // A panel set to its own self-signed certificate takes the next one created.
  const Json step = {{"step", "main_domain_tls"},
                     {"data", {{"panels", {{"tls_mode", "self_signed"}, {"cert_id", "cert-1"}, {"domain", "keep.example"}}}}}};
  ASSERT_EQ(Call("POST", "/api/wizard/step", step.dump()).first, 200);
  const Json next = create({{"source", "self_signed"}, {"domain", "next.example"}, {"name", " Next "}});
  EXPECT_EQ(next["name"], "Next");
  state = State();
  for (const Json& front : {state["main"]["panels"], state["admin_services"]}) {
    EXPECT_EQ(front["tls_mode"], "reuse");
    EXPECT_EQ(front["cert_id"], next["id"]);
    EXPECT_EQ(front["domain"], "keep.example");
  }

  // Deleting: an unknown id changes nothing; a known one goes, the rest keep their
  // order, and references to it stay as they are.
  const std::string before = Call("GET", "/api/wizard/state").second;
  EXPECT_EQ(Call("POST", "/api/cert/delete", R"({"id":"cert-0"})"), std::pair(200, std::string("{\"ok\":true}\n")));
  EXPECT_EQ(Call("GET", "/api/wizard/state").second, before);
  EXPECT_EQ(Call("POST", "/api/cert/delete", Json{{"id", next["id"]}}.dump()).first, 200);
  EXPECT_EQ(Call("POST", "/api/cert/delete", Json{{"id", http["id"]}}.dump()).first, 200);
  state = State();
  EXPECT_EQ(state["certificates"], Json::array({self, dns, upload}));
  EXPECT_EQ(state["main"]["panels"]["cert_id"], next["id"]);
}

TEST_F(DetectAndCertAPI, EveryRefusalLeavesTheStateAsItWas) {
  const generate::CertPair pair = OpenSSLReq(tmp_.path(), "pair.example");
  Result<generate::CertPair> stranger = generate::SelfSignedTLS({"stranger.example"}, 10);
  ASSERT_TRUE(stranger.ok());
  ASSERT_EQ(Call("POST", "/api/cert/create", R"({"source":"self_signed","domain":"have.example"})").first, 200);
  const std::string before = Call("GET", "/api/wizard/state").second;

  const std::string bad_name = "»: укажите домен (например, vpn.example.com) или IP-адрес";
  const Json dns = {{"source", "certbot"}, {"domain", "a.example"}, {"email", "a@a.example"}, {"challenge", "dns"},
                    {"dns_provider", "cloudflare"}, {"dns_creds", {{"CF_Token", "x"}}}};
  auto with = [](Json body, const std::string& key, const Json& value) {
    body[key] = value;
    return body.dump();
  };
  auto upload = [](const std::string& cert, const std::string& key) {
    return Json{{"source", "upload"}, {"cert_pem", cert}, {"key_pem", key}}.dump();
  };
  struct Case {
    std::string path;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"/api/cert/create", "", 400, "invalid body"},
      {"/api/cert/create", "[1]", 400, "invalid body"},
      {"/api/cert/create", R"({"source":5})", 400, "invalid body"},
      {"/api/cert/create", R"({"source":"certbot","alt_names":"x"})", 400, "invalid body"},
      {"/api/cert/create", R"({"source":"certbot","domain":"a.example"})", 400, "для Let's Encrypt укажите домен и email"},
      {"/api/cert/create", R"({"source":"certbot","email":"a@a.example","domain":" "})", 400,
       "для Let's Encrypt укажите домен и email"},
      {"/api/cert/create", with(dns, "dns_provider", "Cloudflare"), 400, "выберите поддерживаемый DNS-провайдер"},
      {"/api/cert/create", with(dns, "dns_creds", Json::object()), 400, "укажите учётные данные API DNS-провайдера"},
      {"/api/cert/create", with(dns, "dns_creds", {{"CF_Token; rm -rf /", "x"}}), 400,
       "некорректное имя учётных данных DNS «CF_Token; rm -rf /»: допустимы латинские буквы, цифры и _, как в "
       "документации acme.sh"},
      {"/api/cert/create", with(dns, "domain", "../../etc"), 400, "некорректное имя «../../etc" + bad_name},
      {"/api/cert/create", R"({"source":"self_signed","domain":"  "})", 400,
       "укажите домен или IP для самоподписанного сертификата"},
      {"/api/cert/create", R"({"source":"self_signed","domain":"bad name"})", 400, "некорректное имя «bad name" + bad_name},
      {"/api/cert/create", R"({"source":"self_signed","domain":"ok.example","alt_names":["a.com,IP:1.2.3.4"]})", 400,
       "некорректное имя «a.com,IP:1.2.3.4" + bad_name},
      {"/api/cert/create", upload("x", ""), 400, "загрузите и сертификат, и приватный ключ"},
      {"/api/cert/create", upload(" \n", pair.key_pem), 400, "загрузите и сертификат, и приватный ключ"},
      {"/api/cert/create", upload("junk", pair.key_pem), 400, "некорректный сертификат: invalid certificate PEM"},
      {"/api/cert/create", upload(pair.cert_pem, "junk"), 400, "некорректный приватный ключ: invalid private key PEM"},
      {"/api/cert/create", upload(pair.cert_pem, "-----BEGIN PRIVATE KEY-----\nAAEC\n-----END PRIVATE KEY-----\n"), 400,
       "некорректный приватный ключ: unsupported or invalid private key"},
      {"/api/cert/create", upload(pair.cert_pem, stranger->key_pem), 400,
       "приватный ключ не подходит к сертификату: загрузите ключ, парный этому сертификату"},
      {"/api/cert/create", with(wizard::ParseJson(upload(pair.cert_pem, pair.key_pem)).value(), "domain", "x y"), 400,
       "некорректное имя «x y" + bad_name},
      {"/api/cert/create", R"({"source":"acme"})", 400, "неизвестный тип сертификата: acme"},
      {"/api/cert/create", "{}", 400, "неизвестный тип сертификата: "},
      {"/api/cert/delete", "", 400, "invalid body"},
      {"/api/cert/delete", R"({"id":5})", 400, "invalid body"},
      {"/api/cert/delete", "[]", 400, "invalid body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body.substr(0, 120));
    EXPECT_EQ(Call("POST", c.path, c.body), std::pair(c.status, wizard::DumpJson(Json{{"error", c.error}}) + "\n"));
    EXPECT_EQ(Call("GET", "/api/wizard/state").second, before);
  }
  EXPECT_EQ(Call("GET", "/api/cert/create").first, 404);
}

}  // namespace
}  // namespace brenlo::server
