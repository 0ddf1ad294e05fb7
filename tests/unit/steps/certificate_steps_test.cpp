// The certificate steps: where services find their certificate, the branch each
// registry entry takes in the rendered script, and the values that could reach the
// shell, a file path or acme.sh's environment.
#include <gtest/gtest.h>

#include "install/steps/certificates.h"
#include "step_render_support.h"

namespace brenlo::install::testing {
namespace {

using steps::ResolveCert;
using wizard::StateData;
using wizard::TLSCertificate;

TLSCertificate Stored(const std::string& id) {
  return {.id = id, .name = "uploaded", .source = "upload", .domain = "vpn.example.com",
          .cert_pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
          .key_pem = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----\n"};
}

TLSCertificate Http(const std::string& id, const std::string& domain) {
  return {.id = id, .name = "le http", .source = "certbot", .domain = domain, .email = "ops@example.com",
          .challenge = "http"};
}

TLSCertificate Dns(const std::string& id) {
  return {.id = id, .name = "le dns", .source = "certbot", .domain = "example.com",
          .alt_names = {" www.example.com ", "example.com", "*.example.com"}, .challenge = "dns",
          .dns_provider = "cloudflare", .dns_creds = {{"CF_Token", "a'b\"c$d\ne"}, {"CF_Account_ID", "42"}}};
}

TEST(ResolveCert, PathsByIdRoleAndChallenge) {
  struct Case {
    std::string name;
    std::vector<TLSCertificate> registry;
    std::string role;
    std::string id;
    std::string cert, key;
  } cases[] = {
      {"an empty id takes the only entry", {Stored("cert-1")}, "", "", "/etc/brenlo-installer/certs/cert-1/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-1/privkey.pem"},
      {"an empty id with two entries resolves nothing", {Stored("cert-1"), Stored("cert-2")}, "", "", "", ""},
      {"an unknown id resolves nothing", {Stored("cert-1")}, "", "cert-9", "", ""},
      {"HTTP-01 lives in certbot's tree", {Stored("cert-1"), Http("cert-2", "vpn.example.com")}, "", "cert-2",
       "/etc/letsencrypt/live/vpn.example.com/fullchain.pem", "/etc/letsencrypt/live/vpn.example.com/privkey.pem"},
      {"DNS-01 lives in the store", {Dns("cert-3")}, "", "cert-3", "/etc/brenlo-installer/certs/cert-3/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-3/privkey.pem"},
      {"a replica reads its ACME certificates from the store", {Http("cert-2", "vpn.example.com")}, " Replica ",
       "cert-2", "/etc/brenlo-installer/certs/cert-2/fullchain.pem", "/etc/brenlo-installer/certs/cert-2/privkey.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateData s;
    s.certificates = c.registry;
    s.cluster.role = c.role;
    const steps::CertificatePaths paths = ResolveCert(s, c.id);
    EXPECT_EQ(paths.cert, c.cert);
    EXPECT_EQ(paths.key, c.key);
  }
}

TEST(CertificatesStep, EveryBranchRendersCleanly) {
  StateData s;
  s.certificates = {Stored("cert-1"), Http("cert-2", "vpn.example.com"), Dns("cert-3")};
  const Rendered r = RenderStep(s, "certificates");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "") << r.script;
  for (const std::string& part : {
           std::string("log 'Сертификат: uploaded (upload)'"),
           std::string("brenlo_write_pem \"$dir/privkey.pem\" 0640 "),
           std::string("log 'Сертификат: le http (certbot)'"),
           std::string("certbot certonly --standalone --non-interactive --agree-tos --email 'ops@example.com'"),
           std::string("--pre-hook \"$port80 open\" --post-hook \"$port80 close\""),
           std::string("\"$acme\" --issue --dns 'dns_cf' -d 'example.com' -d 'www.example.com' -d '*.example.com' "
                       "--server letsencrypt --keylength 2048 || rc=$?"),
           std::string("if [ \"$rc\" -eq 0 ] || [ \"$rc\" -eq 2 ]; then"),
           std::string("email='admin@example.com'"),
           std::string("log \"Сертификаты готовы\""),
       }) {
    EXPECT_TRUE(Contains(r.script, part)) << part;
  }
  // The credentials travel only as Base64, in ascending name order.
  EXPECT_FALSE(Contains(r.script, "a'b")) << "a credential in the clear";
  EXPECT_LT(r.script.find("name='CF_Account_ID'"), r.script.find("name='CF_Token'"));
  // Every renewal reloads nginx and restarts every proxy that reads a certificate.
  const std::string refresh = HereDocBody(r.script, "REFRESH");
  for (const char* unit : {"hysteria-server.service", "xray@vless.service", "xray@trojan.service",
                           "sing-box-tuic.service", "stunnel4.service"}) {
    EXPECT_TRUE(Contains(refresh, unit)) << unit;
  }
  EXPECT_TRUE(Contains(refresh, "systemctl reload nginx"));
  EXPECT_TRUE(Contains(r.script, "--reloadcmd \"$refresh\""));
}

TEST(CertificatesStep, ReplicaAsksNoACMEServer) {
  StateData s;
  s.cluster.role = " REPLICA ";
  s.certificates = {Http("cert-2", "vpn.example.com"), Dns("cert-3")};
  const Rendered r = RenderStep(s, "certificates");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "");
  EXPECT_FALSE(Contains(r.script, "certbot certonly"));
  EXPECT_FALSE(Contains(r.script, "--issue"));
  EXPECT_TRUE(Contains(r.script, "self_signed \"$dir\" 'Brenlo Admin (replica bootstrap)' "
                                 "'DNS:example.com,DNS:www.example.com,DNS:*.example.com' 'example.com'"));
  EXPECT_TRUE(Contains(r.script, "dir='/etc/brenlo-installer/certs/cert-2'\n"));
}

// Ids become folder names, names and e-mail addresses become arguments, credential
// names become environment variables: what could bend any of them is refused.
TEST(CertificatesStep, RefusesValuesThatCouldReachTheShellOrAPath) {
  struct Case {
    void (*spoil)(TLSCertificate&);
    std::string error;
  } cases[] = {
      {[](TLSCertificate& c) { c.id = "../../etc"; }, "certificates[0].id: "},
      {[](TLSCertificate& c) { c.id = ""; }, "certificates[0].id: "},
      {[](TLSCertificate& c) { c.name = "x\nrm -rf /"; }, "certificates[0].name: "},
      {[](TLSCertificate& c) { c.domain = "example.com;id"; }, "certificates[0].domain: "},
      {[](TLSCertificate& c) { c.alt_names = {"www.example.com -d evil"}; }, "certificates[0].alt_names: "},
      {[](TLSCertificate& c) { c.email = "--server=http://evil@example.com"; }, "certificates[0].email: "},
      {[](TLSCertificate& c) { c.dns_creds = {{"PATH=/tmp;", "x"}}; }, "certificates[0].dns_creds: "},
      {[](TLSCertificate& c) { c.dns_creds = {{"1ABC", "x"}}; }, "certificates[0].dns_creds: "},
      {[](TLSCertificate& c) { c.dns_provider = "evil"; }, "certificates[0].dns_provider: "},
      {[](TLSCertificate& c) { c.domain = ""; c.alt_names = {}; }, "certificates[0].domain: "},
  };
  for (const Case& c : cases) {
    StateData s;
    s.certificates = {Dns("cert-3")};
    c.spoil(s.certificates[0]);
    const Rendered r = RenderStep(s, "certificates");
    SCOPED_TRACE(c.error);
    ASSERT_FALSE(r.status.ok());
    EXPECT_EQ(r.status.error().rfind(c.error, 0), 0u) << r.status.error();
    EXPECT_EQ(r.script, "") << "nothing rendered";
  }
  StateData wildcard;
  wildcard.certificates = {Http("cert-2", "*.example.com")};
  EXPECT_EQ(RenderStep(wildcard, "certificates").status.error(),
            "certificates[0].domain: a wildcard name needs the DNS-01 challenge");
  StateData empty_key;
  empty_key.certificates = {Stored("cert-1")};
  empty_key.certificates[0].key_pem = " \n";
  EXPECT_EQ(RenderStep(empty_key, "certificates").status.error(), "certificates[0].key_pem: is empty");
}

TEST(CertbotStep, DomainsThroughTheNginxPlugin) {
  StateData s;
  s.certbot = {.email = "", .domains = {"a.example.com", "b.example.com"}, .method = "http"};
  Rendered r = RenderStep(s, "certbot");
  ASSERT_TRUE(r.status.ok()) << r.status.error();
  EXPECT_EQ(ScriptProblems(r.script), "");
  EXPECT_TRUE(Contains(r.script, "domain='b.example.com'\ncertbot certonly --nginx --non-interactive --agree-tos "
                                 "--register-unsafely-without-email -d \"$domain\" ||"));
  s.certbot.email = "ops@example.com";
  r = RenderStep(s, "certbot");
  EXPECT_TRUE(Contains(r.script, "--agree-tos --email 'ops@example.com' -d \"$domain\""));
  s.certbot.method = "dns";
  r = RenderStep(s, "certbot");
  EXPECT_TRUE(Contains(r.script, "log \"DNS challenge: obtain certificates manually, then rerun\""));
  EXPECT_FALSE(Contains(r.script, "certbot certonly"));
  s.certbot.domains = {"a.example.com -d evil.example.com"};
  EXPECT_EQ(RenderStep(s, "certbot").status.error(), "certbot.domains[0]: is not a host name");
}

}  // namespace
}  // namespace brenlo::install::testing
