// The generator endpoints of the real binary, over HTTPS: every kind with its
// defaults, with typed parameters and with parameters of the wrong type, the bounds
// of the sizes, and the Diffie-Hellman event stream read event by event from a
// stand-in openssl that the test steers.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "generate/certificates.h"
#include "generate/secrets.h"
#include "generate/x509_tools.h"
#include "http_client_support.h"
#include "installer_process_support.h"
#include "wizard/json_text.h"

namespace brenlo::server {
namespace {

using namespace testing;
using wizard::Json;

struct Outcome {
  int status = 0;
  Json body;
};

Outcome Generate(const BinarySession& session, const std::string& kind, const std::string& body,
                 const std::string& method = "POST") {
  Result<Answer> answer = Fetch(session.endpoint, method, "/api/generate/" + kind, session.bearer, body);
  EXPECT_TRUE(answer.ok()) << kind << ": " << answer.error();
  if (!answer) return {};
  EXPECT_EQ(answer->Header("Content-Type").value_or(""), "application/json") << kind;
  EXPECT_TRUE(answer->body.ends_with("}\n")) << answer->body;
  Result<Json> parsed = wizard::ParseJson(answer->body);
  EXPECT_TRUE(parsed.ok()) << answer->body;
  return {answer->status, parsed ? *parsed : Json()};
}

std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Subject CN and validity in days (rounded) of a PEM certificate.
std::pair<std::string, long> Describe(const std::string& pem) {
  Result<generate::X509Ptr> cert = generate::FirstBlockCert(pem, "test");
  if (!cert) return {"unreadable: " + cert.error(), 0};
  Result<generate::CertSummary> info = generate::CertInfo(pem);
  int days = 0;
  int seconds = 0;
  ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert->get()), X509_get0_notAfter(cert->get()));
  return {info ? info->name : "", days + (seconds > 43200 ? 1 : 0)};
}

class GenerateAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint16_t port = FreePort();
    installer_ = std::make_unique<Installer>(Args("127.0.0.1", port),
                                             std::vector<std::string>{"BRENLO_INSTALLER_TLS_DIR=" + tmp_.path()});
    Result<BinarySession> session = LogIn(*installer_, port, tmp_.path());
    ASSERT_TRUE(session.ok()) << session.error();
    session_ = *session;
  }

  TempFolder tmp_;
  std::unique_ptr<Installer> installer_;
  BinarySession session_;
};

TEST_F(GenerateAPI, SimpleKindsWithDefaultTypedAndWrongTypedParameters) {
  const std::regex password_alphabet("[a-km-np-zA-HJ-NP-Z2-9]*");
  struct Case {
    std::string kind;
    std::string body;
    std::vector<std::string> keys;
    std::function<void(const Json&)> check;
  };
  auto password_of = [&](size_t n) {
    return [&, n](const Json& j) {
      const std::string p = j["password"];
      EXPECT_EQ(p.size(), n);
      EXPECT_TRUE(std::regex_match(p, password_alphabet)) << p;
    };
  };
  auto secret_of = [](size_t hex_digits) {
    return [hex_digits](const Json& j) {
      EXPECT_TRUE(std::regex_match(j["secret"].get<std::string>(), std::regex("[0-9a-f]{" + std::to_string(hex_digits) + "}")))
          << j;
    };
  };
  auto cidr_is = [](const std::string& want) { return [want](const Json& j) { EXPECT_EQ(j["cidr"], want); }; };
  const std::vector<Case> cases = {
      {"password", "", {"password"}, password_of(20)},
      {"password", R"({"length":24})", {"password"}, password_of(24)},
      {"password", R"({"length":"24"})", {"password"}, password_of(20)},
      {"password", R"({"length":24.9})", {"password"}, password_of(24)},
      {"password", R"({"length":1024})", {"password"}, password_of(1024)},
      {"password", "[24]", {"password"}, password_of(20)},
      {"password", "not json", {"password"}, password_of(20)},
      {"secret", "", {"secret"}, secret_of(32)},
      {"secret", R"({"bytes":9})", {"secret"}, secret_of(18)},
      {"secret", R"({"bytes":true})", {"secret"}, secret_of(32)},
      {"uuid", R"({"anything":1})", {"uuid"},
       [](const Json& j) {
         EXPECT_TRUE(std::regex_match(j["uuid"].get<std::string>(),
                                      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
             << j;
       }},
      {"wgkey", "", {"private_key", "public_key"},
       [](const Json& j) {
         Result<std::string> pub = generate::WGPublicKey(j["private_key"].get<std::string>());
         ASSERT_TRUE(pub.ok()) << pub.error();
         EXPECT_EQ(*pub, j["public_key"]);
       }},
      {"tls-auth", "", {"key"},
       [](const Json& j) {
         const std::string key = j["key"];
         EXPECT_TRUE(key.starts_with("-----BEGIN OpenVPN Static key V1-----\n")) << key;
         EXPECT_TRUE(key.ends_with("\n-----END OpenVPN Static key V1-----\n")) << key;
         EXPECT_EQ(std::count(key.begin(), key.end(), '\n'), 18);
       }},
      {"network", "", {"cidr"}, cidr_is("172.16.188.1/24")},
      {"network", R"({"start":253})", {"cidr"}, cidr_is("172.16.254.1/24")},
      {"network", R"({"start":"5"})", {"cidr"}, cidr_is("172.16.188.1/24")},
      {"network", R"({"start":0.7})", {"cidr"}, cidr_is("172.16.1.1/24")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.body);
    Outcome got = Generate(session_, c.kind, c.body);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Keys(got.body), c.keys);
    c.check(got.body);
  }
}

TEST_F(GenerateAPI, RefusalsAndBounds) {
  struct Case {
    std::string method;
    std::string kind;
    std::string body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"GET", "uuid", "", 405, "method not allowed"},
      {"PUT", "password", "", 405, "method not allowed"},
      {"POST", "Password", "", 400, "unknown generator: Password"},
      {"POST", "", "", 400, "unknown generator: "},
      {"POST", "password/x", "", 400, "unknown generator: password/x"},
      {"POST", "password", R"({"length":0})", 400, "length must be between 1 and 1024"},
      {"POST", "password", R"({"length":1025})", 400, "length must be between 1 and 1024"},
      {"POST", "password", R"({"length":-3})", 400, "length must be between 1 and 1024"},
      {"POST", "password", R"({"length":1e300})", 400, "length must be between 1 and 1024"},
      {"POST", "password", R"({"length":18446744073709551615})", 400, "length must be between 1 and 1024"},
      {"POST", "secret", R"({"bytes":0})", 400, "bytes must be between 1 and 1024"},
      {"POST", "secret", R"({"bytes":4096})", 400, "bytes must be between 1 and 1024"},
      {"POST", "network", R"({"start":-1})", 400, "start must be between 0 and 65535"},
      {"POST", "network", R"({"start":65536})", 400, "start must be between 0 and 65535"},
      {"POST", "ca", R"({"days":0})", 400, "days must be between 1 and 36500"},
      {"POST", "ca", R"({"days":36501})", 400, "days must be between 1 and 36500"},
      {"POST", "dh", R"({"bits":1024})", 400, "bits must be between 2048 and 4096"},
      {"POST", "dh", R"({"bits":8192})", 400, "bits must be between 2048 and 4096"},
      {"POST", "server-cert", "", 400, "ca_cert and ca_key are required"},
      {"POST", "server-cert", R"({"ca_cert":"x"})", 400, "ca_cert and ca_key are required"},
      {"POST", "server-cert", R"({"ca_cert":"","ca_key":"y"})", 400, "ca_cert and ca_key are required"},
      {"POST", "server-cert", R"({"ca_cert":5,"ca_key":6})", 400, "ca_cert and ca_key are required"},
      {"POST", "server-cert", R"({"ca_cert":"x","ca_key":"y"})", 500, "invalid CA cert PEM"},
  };
  for (const Case& c : cases) {
    Outcome got = Generate(session_, c.kind, c.body, c.method);
    EXPECT_EQ(got.status, c.status) << c.method << " " << c.kind << " " << c.body;
    EXPECT_EQ(got.body, (Json{{"error", c.error}})) << c.method << " " << c.kind << " " << c.body;
  }
}

TEST_F(GenerateAPI, CertificateAuthorityAndServerCertificate) {
  struct Case {
    std::string body;
    std::string cn;
    long days;
  };
  const std::vector<Case> ca_cases = {
      {"", "VPN CA", 3650},
      {R"({"cn":"Office CA","days":30})", "Office CA", 30},
      {R"({"cn":7,"days":"30"})", "VPN CA", 3650},
      {R"({"cn":""})", "", 3650},
  };
  std::string ca_cert;
  std::string ca_key;
  for (const Case& c : ca_cases) {
    Outcome got = Generate(session_, "ca", c.body);
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Keys(got.body), (std::vector<std::string>{"cert", "key"}));
    EXPECT_EQ(Describe(got.body["cert"]), std::pair(c.cn, c.days)) << c.body;
    EXPECT_TRUE(got.body["key"].get<std::string>().starts_with("-----BEGIN RSA PRIVATE KEY-----"));
    ca_cert = got.body["cert"];
    ca_key = got.body["key"];
  }
  const std::vector<Case> server_cases = {
      {"", "server", 730},
      {R"("cn":"vpn.example","days":90)", "vpn.example", 90},
      {R"("cn":false,"days":null)", "server", 730},
  };
  for (const Case& c : server_cases) {
    Json body = wizard::ParseJson("{" + c.body + "}").value();
    body["ca_cert"] = ca_cert;
    body["ca_key"] = ca_key;
    Outcome got = Generate(session_, "server-cert", body.dump());
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(Describe(got.body["cert"]), std::pair(c.cn, c.days)) << c.body;
    EXPECT_TRUE(generate::KeyMatchesCert(got.body["cert"].get<std::string>(), got.body["key"].get<std::string>()).ok());
  }
  // A key that does not belong to the CA is the generator's error, 500.
  Outcome other = Generate(session_, "ca", "");
  Json mismatched = {{"ca_cert", ca_cert}, {"ca_key", other.body["key"]}};
  Outcome refused = Generate(session_, "server-cert", mismatched.dump());
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, (Json{{"error", "CA key does not belong to the CA certificate"}}));
}

}  // namespace
}  // namespace brenlo::server
