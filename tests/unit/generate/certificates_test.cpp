// The certificate makers checked by OpenSSL's own command-line tool: profiles as
// `openssl x509 -text` prints them, chains with `openssl verify`, key and
// certificate pairs by their public keys; validity and serials through the library.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "common/subprocess.h"
#include "generate/certificates.h"
#include "generate/x509_tools.h"

namespace brenlo::generate {
namespace {

namespace fs = std::filesystem;

class CertificatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brenlo-cert-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Save(const std::string& name, const std::string& content) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << content;
    return path;
  }

  // Runs openssl with its output and error text in one.
  static Collected OpenSSL(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCollect(argv, {.err = Stream::kToStdoutPipe});
  }

  std::string Text(const std::string& cert_pem) {
    Collected text = OpenSSL({"x509", "-noout", "-text", "-in", Save("text.pem", cert_pem)});
    EXPECT_TRUE(text.status.ok()) << text.out;
    return text.out;
  }

  // The public key of the certificate and of the private key, as openssl prints them.
  void ExpectPair(const CertPair& pair) {
    Collected from_cert = OpenSSL({"x509", "-noout", "-pubkey", "-in", Save("pair.crt", pair.cert_pem)});
    Collected from_key = OpenSSL({"pkey", "-pubout", "-in", Save("pair.key", pair.key_pem)});
    ASSERT_TRUE(from_cert.status.ok() && from_key.status.ok()) << from_cert.out << from_key.out;
    EXPECT_EQ(from_cert.out, from_key.out);
    EXPECT_TRUE(pair.key_pem.starts_with("-----BEGIN RSA PRIVATE KEY-----\n")) << pair.key_pem.substr(0, 40);
    EXPECT_TRUE(pair.cert_pem.starts_with("-----BEGIN CERTIFICATE-----\n"));
  }

  std::string Verify(const std::string& ca_pem, const std::string& cert_pem, const std::string& purpose) {
    Collected verified = OpenSSL({"verify", "-purpose", purpose, "-CAfile", Save("ca.pem", ca_pem),
                                  Save("leaf.pem", cert_pem)});
    return verified.out;
  }

  fs::path dir_;
};

X509Ptr Parse(const std::string& pem) {
  Result<X509Ptr> cert = FirstBlockCert(pem, "test");
  EXPECT_TRUE(cert.ok()) << cert.error();
  return cert ? std::move(cert).value() : nullptr;
}

// Validity: from 60 seconds ago to `days` days from now (both within a few seconds);
// serial: at most 128 bits.
void ExpectValidityAndSerial(const std::string& pem, long days) {
  X509Ptr cert = Parse(pem);
  ASSERT_TRUE(cert);
  int day_diff = 0;
  int sec_diff = 0;
  ASSERT_EQ(ASN1_TIME_diff(&day_diff, &sec_diff, nullptr, X509_get0_notBefore(cert.get())), 1);
  EXPECT_EQ(day_diff, 0);
  EXPECT_NEAR(sec_diff, -60, 5);
  ASSERT_EQ(ASN1_TIME_diff(&day_diff, &sec_diff, nullptr, X509_get0_notAfter(cert.get())), 1);
  EXPECT_NEAR(static_cast<double>(day_diff) * 86400 + sec_diff, static_cast<double>(days) * 86400, 5);
  BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  ASSERT_NE(serial, nullptr);
  EXPECT_LE(BN_num_bits(serial), 128);
  EXPECT_FALSE(BN_is_negative(serial));
  BN_free(serial);
}

std::string Serial(const std::string& pem) {
  X509Ptr cert = Parse(pem);
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
  char* hex = BN_bn2hex(bn);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(bn);
  return out;
}

void ExpectHas(const std::string& text, const std::vector<std::string>& present,
               const std::vector<std::string>& absent) {
  for (const std::string& p : present) EXPECT_NE(text.find(p), std::string::npos) << "missing " << p << "\n" << text;
  for (const std::string& a : absent) EXPECT_EQ(text.find(a), std::string::npos) << "unexpected " << a << "\n" << text;
}

TEST_F(CertificatesTest, EachProfileAsOpenSSLReadsIt) {
  Result<CertPair> ca = CA("Test VPN CA", 3650);
  ASSERT_TRUE(ca.ok()) << ca.error();
  Result<CertPair> server = ServerCert(ca->cert_pem, ca->key_pem, "vpn.example", 730);
  ASSERT_TRUE(server.ok()) << server.error();
  Result<CertPair> client = ClientCert(ca->cert_pem, ca->key_pem, "alice", 825);
  ASSERT_TRUE(client.ok()) << client.error();
  Result<CertPair> self = SelfSignedTLS({"node.example", "198.51.100.7"}, 825);
  ASSERT_TRUE(self.ok()) << self.error();

  struct Case {
    std::string name;
    const CertPair& pair;
    long days;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::vector<std::string> common = {"Version: 3 (0x2)", "Public-Key: (2048 bit)",
                                           "Signature Algorithm: sha256WithRSAEncryption"};
  const std::vector<Case> cases = {
      {"CA", *ca, 3650,
       {"Issuer: CN = Test VPN CA", "Subject: CN = Test VPN CA", "X509v3 Basic Constraints: critical\n                CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Certificate Sign, CRL Sign\n"},
       {"Extended Key Usage", "Subject Alternative Name", "pathlen"}},
      {"server", *server, 730,
       {"Issuer: CN = Test VPN CA", "Subject: CN = vpn.example",
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
        "X509v3 Subject Alternative Name: \n                DNS:vpn.example\n"},
       {"Basic Constraints", "CA:TRUE"}},
      {"client", *client, 825,
       {"Issuer: CN = Test VPN CA", "Subject: CN = alice", "X509v3 Key Usage: critical\n                Digital Signature\n",
        "X509v3 Extended Key Usage: \n                TLS Web Client Authentication\n"},
       {"Basic Constraints", "Subject Alternative Name", "Key Encipherment"}},
      {"self-signed", *self, 825,
       {"Issuer: CN = node.example", "Subject: CN = node.example", "CA:TRUE\n",
        "X509v3 Key Usage: critical\n                Digital Signature, Key Encipherment, Certificate Sign\n",
        "X509v3 Extended Key Usage: \n                TLS Web Server Authentication\n",
        "X509v3 Subject Alternative Name: \n                DNS:node.example, IP Address:198.51.100.7\n"},
       {"pathlen", "CRL Sign"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = Text(c.pair.cert_pem);
    ExpectHas(text, common, {});
    ExpectHas(text, c.present, c.absent);
    ExpectPair(c.pair);
    ExpectValidityAndSerial(c.pair.cert_pem, c.days);
  }

  EXPECT_EQ(Verify(ca->cert_pem, server->cert_pem, "sslserver"), dir_.string() + "/leaf.pem: OK\n");
  EXPECT_EQ(Verify(ca->cert_pem, client->cert_pem, "sslclient"), dir_.string() + "/leaf.pem: OK\n");
  EXPECT_NE(Verify(ca->cert_pem, client->cert_pem, "sslserver"), dir_.string() + "/leaf.pem: OK\n");
  EXPECT_EQ(Verify(self->cert_pem, self->cert_pem, "sslserver"), dir_.string() + "/leaf.pem: OK\n");
  // A certificate of another CA does not verify.
  Result<CertPair> other = CA("Other CA", 30);
  ASSERT_TRUE(other.ok());
  EXPECT_NE(Verify(other->cert_pem, server->cert_pem, "sslserver"), dir_.string() + "/leaf.pem: OK\n");
}

TEST_F(CertificatesTest, SerialsAreFreshAndAnEmptyCommonNameStays) {
  Result<CertPair> first = CA("", 1);
  Result<CertPair> second = CA("", 1);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(Serial(first->cert_pem), Serial(second->cert_pem));
  EXPECT_NE(first->key_pem, second->key_pem);
  EXPECT_NE(Text(first->cert_pem).find("Subject: CN = \n"), std::string::npos) << Text(first->cert_pem);
}

TEST_F(CertificatesTest, SelfSignedNamesAreCleanedAndDaysDefault) {
  struct Case {
    std::vector<std::string> names;
    long days;
    long want_days;
    std::string subject;
    std::string alt_names;
  };
  const std::vector<Case> cases = {
      {{" 203.0.113.9 ", "a.example", "a.example", "", " "}, 0, 825, "Subject: CN = 203.0.113.9",
       "DNS:a.example, IP Address:203.0.113.9\n"},
      {{}, 30, 30, "Subject: CN = localhost", "DNS:localhost\n"},
      {{"2001:db8::5", "*.wild.example"}, -4, 825, "Subject: CN = 2001:db8::5",
       "DNS:*.wild.example, IP Address:2001:DB8:0:0:0:0:0:5\n"},
  };
  for (const Case& c : cases) {
    Result<CertPair> made = SelfSignedTLS(c.names, c.days);
    ASSERT_TRUE(made.ok()) << made.error();
    const std::string text = Text(made->cert_pem);
    ExpectHas(text, {c.subject + "\n", "X509v3 Subject Alternative Name: \n                " + c.alt_names}, {});
    ExpectValidityAndSerial(made->cert_pem, c.want_days);
  }
}

TEST_F(CertificatesTest, SignedMakersRefuseUnusableCAs) {
  Result<CertPair> ca = CA("CA", 10);
  Result<CertPair> stranger = CA("Stranger", 10);
  ASSERT_TRUE(ca.ok() && stranger.ok());
  Collected pkcs8 = OpenSSL({"pkcs8", "-topk8", "-nocrypt", "-in", Save("ca.key", ca->key_pem)});
  ASSERT_TRUE(pkcs8.status.ok()) << pkcs8.out;
  Collected ec = OpenSSL({"ecparam", "-name", "prime256v1", "-genkey", "-noout"});
  ASSERT_TRUE(ec.status.ok()) << ec.out;
  struct Case {
    std::string name;
    std::string cert;
    std::string key;
    std::string want_prefix;
  };
  const std::vector<Case> cases = {
      {"no certificate block", "not a pem", ca->key_pem, "invalid CA cert PEM"},
      {"no key block", ca->cert_pem, "MIIB", "invalid CA key PEM"},
      {"broken certificate", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", ca->key_pem,
       "parse certificate: "},
      {"PKCS #8 key", ca->cert_pem, pkcs8.out, "parse CA key: not a PKCS #1 RSA private key"},
      {"EC key", ca->cert_pem, ec.out, "parse CA key: not a PKCS #1 RSA private key"},
      {"key of another CA", ca->cert_pem, stranger->key_pem, "CA key does not belong to the CA certificate"},
  };
  for (const Case& c : cases) {
    for (auto maker : {ServerCert, ClientCert}) {
      Result<CertPair> made = maker(c.cert, c.key, "x", 10);
      ASSERT_FALSE(made.ok()) << c.name;
      EXPECT_TRUE(made.error().starts_with(c.want_prefix)) << c.name << ": " << made.error();
    }
  }
}

TEST_F(CertificatesTest, CertInfoOfACertificateMadeByOpenSSLReq) {
  struct Case {
    std::string subject;
    std::string alt_names;  // "" for none
    std::string want_name;
  };
  const std::vector<Case> cases = {
      {"/CN=info.example/O=Org", "DNS:alt.example", "info.example"},
      {"/O=Only Org", "DNS:first.example,DNS:second.example", "first.example"},
      {"/O=Only Org", "IP:192.0.2.4", ""},
      {"/O=Only Org", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " " + c.alt_names);
    std::vector<std::string> args = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                     "-nodes", "-keyout", (dir_ / "req.key").string(), "-out",
                                     (dir_ / "req.crt").string(), "-subj", c.subject, "-days", "40"};
    if (!c.alt_names.empty()) args.insert(args.end(), {"-addext", "subjectAltName=" + c.alt_names});
    Collected made = OpenSSL(args);
    ASSERT_TRUE(made.status.ok()) << made.out;
    std::ifstream file(dir_ / "req.crt");
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

    Result<CertSummary> info = CertInfo("leading text\n" + pem + pem);
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->name, c.want_name);
    Collected end = OpenSSL({"x509", "-noout", "-enddate", "-dateopt", "iso_8601", "-in", (dir_ / "req.crt").string()});
    ASSERT_TRUE(end.status.ok()) << end.out;
    EXPECT_EQ("notAfter=" + info->not_after, end.out.substr(0, 19)) << end.out;
    Collected fingerprint = OpenSSL({"x509", "-noout", "-fingerprint", "-sha256", "-in", (dir_ / "req.crt").string()});
    std::string want = std::regex_replace(fingerprint.out.substr(fingerprint.out.find('=') + 1), std::regex("[:\n]"), "");
    for (char& ch : want) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    EXPECT_EQ(info->fingerprint, want);
    EXPECT_EQ(info->fingerprint.size(), 64u);
  }
  EXPECT_EQ(CertInfo("no block").error(), "invalid certificate PEM");
  EXPECT_TRUE(CertInfo("-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n").error().starts_with(
      "parse certificate: "));
}

TEST_F(CertificatesTest, KeyFormsThatAreAcceptedAndPairsThatMatch) {
  auto generate = [&](std::vector<std::string> args) {
    Collected out = OpenSSL(args);
    EXPECT_TRUE(out.status.ok()) << out.out;
    return out.out;
  };
  const std::string rsa1 = generate({"genrsa", "-traditional", "2048"});
  const std::string rsa8 = generate({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"});
  const std::string ec1 = generate({"ecparam", "-name", "prime256v1", "-genkey", "-noout"});
  const std::string ec8 = generate({"pkcs8", "-topk8", "-nocrypt", "-in", Save("ec1.pem", ec1)});
  const std::string ed = generate({"genpkey", "-algorithm", "ed25519"});
  const std::string encrypted =
      generate({"pkcs8", "-topk8", "-passout", "pass:secret", "-in", Save("ec1b.pem", ec1)});
  Result<CertPair> pair = CA("pair", 2);
  ASSERT_TRUE(pair.ok());
  struct Case {
    std::string name;
    std::string pem;
    std::string want;  // "" accepted
  };
  const std::vector<Case> cases = {
      {"PKCS #1 RSA", rsa1, ""},
      {"PKCS #8 RSA", rsa8, ""},
      {"SEC 1 EC", ec1, ""},
      {"PKCS #8 EC", ec8, ""},
      {"PKCS #8 Ed25519", ed, ""},
      {"our own key", pair->key_pem, ""},
      {"no block", "just text", "invalid private key PEM"},
      {"a certificate", pair->cert_pem, "unsupported or invalid private key"},
      {"encrypted PKCS #8", encrypted, "unsupported or invalid private key"},
      {"garbage", "-----BEGIN PRIVATE KEY-----\nAAECAwQF\n-----END PRIVATE KEY-----\n",
       "unsupported or invalid private key"},
  };
  for (const Case& c : cases) {
    Status valid = ValidateKeyPEM(c.pem);
    EXPECT_EQ(valid.ok() ? "" : valid.error(), c.want) << c.name;
  }
  EXPECT_TRUE(KeyMatchesCert(pair->cert_pem, pair->key_pem).ok());
  EXPECT_EQ(KeyMatchesCert(pair->cert_pem, rsa1).error(), "the private key does not belong to the certificate");
  EXPECT_EQ(KeyMatchesCert(pair->cert_pem, "x").error(), "invalid private key PEM");
}

}  // namespace
}  // namespace brenlo::generate
