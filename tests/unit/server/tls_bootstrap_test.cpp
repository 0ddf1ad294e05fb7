#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "common/file_io.h"
#include "common/files.h"
#include "common/subprocess.h"
#include "server/tls_bootstrap.h"
#include "server/tls_certs.h"
#include "server_fixture_support.h"

namespace brenlo::server {
namespace {

using testing::TempDir;

LocalAddresses Fixed(std::vector<std::string> list) {
  return [list] { return list; };
}

// The local IPv4 addresses of two hosts, in interface order.
const LocalAddresses kHostA = Fixed({"203.0.113.5", "198.51.100.1"});
const LocalAddresses kHostB = Fixed({"203.0.113.77"});

X509Ptr LoadCert(const std::string& path) {
  Result<std::string> pem = ReadFile(path);
  if (!pem) return nullptr;
  Result<X509Ptr> cert = FirstBlockAsCert(*pem);
  return cert ? std::move(cert).value() : nullptr;
}

std::string NameEntry(X509_NAME* name, int nid) {
  char buf[256] = {};
  X509_NAME_get_text_by_NID(name, nid, buf, sizeof buf);
  return buf;
}

std::set<std::string> AltNames(X509* cert) {
  std::set<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.insert("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD) {
      IPAddress ip;
      ip.family = ASN1_STRING_length(name->d.iPAddress) == 4 ? 4 : 6;
      std::copy_n(ASN1_STRING_get0_data(name->d.iPAddress), ip.size(), ip.bytes.begin());
      out.insert("IP:" + ip.Text());
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

int DaysLeft(X509* cert) {
  int days = 0, seconds = 0;
  ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert));
  return days;
}

// Runs a command and returns its combined output, or the failure.
Result<std::string> Command(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.err = Stream::kToStdoutPipe;
  Result<Child> child = Spawn(argv, options);
  if (!child) return child.AsError();
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(child->out_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  if (Status s = child->Wait(); !s) return Error{s.error() + ": " + out};
  return out;
}

TEST(CertificateIP, ChoosesListenHostOrFirstLocalIPv4) {
  struct Case {
    std::string listen, want;
  };
  const std::vector<Case> cases = {
      {"0.0.0.0:8088", "203.0.113.5"}, {":8088", "203.0.113.5"},
      {"example.org:8088", "203.0.113.5"}, {"10.1.2.3:8088", "10.1.2.3"},
      {"127.0.0.1:8088", "127.0.0.1"}, {"[::1]:8088", "::1"},
      {"[::]:8088", "::"},
  };
  for (const Case& c : cases) EXPECT_EQ(CertificateIP(c.listen, kHostA).Text(), c.want) << c.listen;
  EXPECT_EQ(CertificateIP("0.0.0.0:1", Fixed({})).Text(), "127.0.0.1");
}

TEST(BootstrapTLS, CreatesCAAndServerCertificateWithTheirProfiles) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/etc/brenlo-installer";
  Result<TLSMaterial> material = BootstrapTLS("0.0.0.0:8088", dir, kHostA);
  ASSERT_TRUE(material.ok()) << material.error();

  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/ca.crt"), 0644u);
  EXPECT_EQ(ModeOf(dir + "/ca.key"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/server.crt"), 0644u);
  EXPECT_EQ(ModeOf(dir + "/server.key"), 0600u);
  EXPECT_EQ(material->ca_pem, *ReadFile(dir + "/ca.crt"));
  EXPECT_TRUE(ReadFile(dir + "/ca.key")->starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_TRUE(ReadFile(dir + "/server.key")->starts_with("-----BEGIN EC PRIVATE KEY-----\n"));

  X509Ptr ca = LoadCert(dir + "/ca.crt");
  X509Ptr leaf = LoadCert(dir + "/server.crt");
  ASSERT_TRUE(ca && leaf);
  for (X509* cert : {ca.get(), leaf.get()}) {
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
    char group[64] = {};
    EVP_PKEY_get_group_name(key, group, sizeof group, nullptr);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);
    EXPECT_EQ(NameEntry(X509_get_subject_name(cert), NID_organizationName), "Brenlo Installer");
  }
  EXPECT_EQ(NameEntry(X509_get_subject_name(ca.get()), NID_commonName), "Brenlo Installer CA");
  EXPECT_EQ(NameEntry(X509_get_issuer_name(ca.get()), NID_commonName), "Brenlo Installer CA");
  EXPECT_EQ(NameEntry(X509_get_subject_name(leaf.get()), NID_commonName), "203.0.113.5");
  EXPECT_EQ(NameEntry(X509_get_issuer_name(leaf.get()), NID_commonName), "Brenlo Installer CA");

  EXPECT_EQ(X509_get_key_usage(ca.get()), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
  EXPECT_EQ(X509_get_key_usage(leaf.get()),
            static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT));
  EXPECT_EQ(X509_get_extended_key_usage(leaf.get()), static_cast<uint32_t>(XKU_SSL_SERVER));
  EXPECT_LT(X509_get_ext_by_NID(ca.get(), NID_ext_key_usage, -1), 0);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_LT(X509_get_ext_by_NID(leaf.get(), NID_basic_constraints, -1), 0);
  EXPECT_TRUE(AltNames(ca.get()).empty());
  EXPECT_EQ(AltNames(leaf.get()), (std::set<std::string>{"DNS:localhost", "IP:203.0.113.5", "IP:127.0.0.1"}));
  EXPECT_GE(DaysLeft(ca.get()), 3649);
  EXPECT_LE(DaysLeft(ca.get()), 3650);
  EXPECT_GE(DaysLeft(leaf.get()), 364);
  EXPECT_LE(DaysLeft(leaf.get()), 365);
  EXPECT_LT(X509_cmp_current_time(X509_get0_notBefore(leaf.get())), 0);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(ca.get()), X509_get0_serialNumber(leaf.get())), 0);

  // The chain and the profile as the openssl tool sees them.
  Result<std::string> verified = Command({"openssl", "verify", "-CAfile", dir + "/ca.crt",
                                          "-purpose", "sslserver", "-verify_ip", "203.0.113.5",
                                          dir + "/server.crt"});
  ASSERT_TRUE(verified.ok()) << verified.error();
  EXPECT_NE(verified->find(": OK"), std::string::npos);
  Result<std::string> wrong_ip = Command({"openssl", "verify", "-CAfile", dir + "/ca.crt",
                                          "-verify_ip", "203.0.113.6", dir + "/server.crt"});
  EXPECT_FALSE(wrong_ip.ok());
}

TEST(BootstrapTLS, LoopbackListenNamesOneAddress) {
  TempDir tmp;
  ASSERT_TRUE(BootstrapTLS("127.0.0.1:8088", tmp.path(), kHostA).ok());
  X509Ptr leaf = LoadCert(tmp.path() + "/server.crt");
  ASSERT_TRUE(leaf);
  EXPECT_EQ(AltNames(leaf.get()), (std::set<std::string>{"DNS:localhost", "IP:127.0.0.1"}));
}

TEST(BootstrapTLS, ReusesOnRestartAndReissuesWhenTheAddressChanges) {
  TempDir tmp;
  Result<TLSMaterial> first = BootstrapTLS("0.0.0.0:8088", tmp.path(), kHostA);
  ASSERT_TRUE(first.ok());
  Result<TLSMaterial> again = BootstrapTLS("0.0.0.0:8088", tmp.path(), kHostA);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->cert_pem, first->cert_pem);
  EXPECT_EQ(again->key_pem, first->key_pem);

  Result<TLSMaterial> moved = BootstrapTLS("0.0.0.0:8088", tmp.path(), kHostB);
  ASSERT_TRUE(moved.ok());
  EXPECT_NE(moved->cert_pem, first->cert_pem);
  EXPECT_NE(moved->key_pem, first->key_pem);  // a new key with every issue
  EXPECT_EQ(moved->ca_pem, first->ca_pem);    // under the same CA
  EXPECT_EQ(moved->cert_pem, *ReadFile(tmp.path() + "/server.crt"));
  X509Ptr leaf = LoadCert(tmp.path() + "/server.crt");
  EXPECT_EQ(AltNames(leaf.get()), (std::set<std::string>{"DNS:localhost", "IP:203.0.113.77", "IP:127.0.0.1"}));
}

TEST(BootstrapTLS, LostCAIsReplacedWhileTheServerCertificateStays) {
  TempDir tmp;
  Result<TLSMaterial> first = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(unlink((tmp.path() + "/ca.key").c_str()), 0);
  Result<TLSMaterial> second = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->ca_pem, first->ca_pem);
  EXPECT_EQ(second->cert_pem, first->cert_pem);
}

TEST(BootstrapTLS, CorruptOrForeignCAFilesAreReplaced) {
  const std::vector<std::pair<std::string, std::string>> damage = {
      {"ca.key", "not a pem\n"},
      {"ca.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"},
      {"ca.crt", ""},
  };
  for (const auto& [file, content] : damage) {
    TempDir tmp;
    Result<TLSMaterial> first = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/" + file, content, 0644).ok());
    Result<TLSMaterial> second = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
    ASSERT_TRUE(second.ok()) << file;
    EXPECT_NE(second->ca_pem, first->ca_pem) << file;
    EXPECT_EQ(ModeOf(tmp.path() + "/ca.key"), 0600u) << "an old key file's mode never survives";
  }
  // A PKCS #8 key is not the stored form: a new CA replaces it.
  TempDir tmp;
  Result<CertAndKey> ca = IssueCA();
  ASSERT_TRUE(ca.ok());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ca->key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio, &data);
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/ca.key", std::string(data, len), 0600).ok());
  BIO_free(bio);
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/ca.crt", CertPEM(ca->cert.get()), 0644).ok());
  Result<TLSMaterial> material = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(material.ok());
  EXPECT_NE(material->ca_pem, CertPEM(ca->cert.get()));
}

TEST(BootstrapTLS, ExpiringServerCertificateIsReissued) {
  TempDir tmp;
  ASSERT_TRUE(BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA).ok());
  Result<std::string> ca_key_pem = ReadFile(tmp.path() + "/ca.key");
  Result<PKeyPtr> ca_key = FirstBlockAsECKey(*ca_key_pem);
  X509Ptr ca = LoadCert(tmp.path() + "/ca.crt");
  ASSERT_TRUE(ca_key.ok() && ca);
  // A certificate that is otherwise fine but ends in 6 days.
  Result<CertAndKey> short_lived = IssueServerCert(*ParseIP("127.0.0.1"), ca.get(), ca_key->get());
  ASSERT_TRUE(short_lived.ok());
  X509_gmtime_adj(X509_getm_notAfter(short_lived->cert.get()), 6 * 24 * 3600);
  X509_sign(short_lived->cert.get(), ca_key->get(), EVP_sha256());
  const std::string short_pem = CertPEM(short_lived->cert.get());
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/server.crt", short_pem, 0644).ok());
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/server.key", *ECKeyPEM(short_lived->key.get()), 0600).ok());
  EXPECT_EQ(CheckServerPair(short_pem, *ECKeyPEM(short_lived->key.get()), *ParseIP("127.0.0.1"),
                            std::time(nullptr))
                .error(),
            "cert expired or expiring soon");
  Result<TLSMaterial> material = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(material.ok());
  EXPECT_NE(material->cert_pem, short_pem);
  X509Ptr leaf = LoadCert(tmp.path() + "/server.crt");
  EXPECT_GE(DaysLeft(leaf.get()), 364);
}

TEST(BootstrapTLS, MismatchedPairIsReissuedWithItsReason) {
  TempDir tmp;
  Result<TLSMaterial> a = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  TempDir other;
  Result<TLSMaterial> b = BootstrapTLS("127.0.0.1:1", other.path(), kHostA);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(CheckServerPair(a->cert_pem, b->key_pem, *ParseIP("127.0.0.1"), std::time(nullptr)).ok());
  EXPECT_EQ(CheckServerPair(a->cert_pem, a->key_pem, *ParseIP("10.0.0.1"), std::time(nullptr)).error(),
            "cert IP mismatch: want 10.0.0.1");
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/server.key", b->key_pem, 0600).ok());
  Result<TLSMaterial> again = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(again.ok());
  EXPECT_NE(again->cert_pem, a->cert_pem);
}

TEST(BootstrapTLS, FailuresCarryTheirContext) {
  TempDir tmp;
  // The folder cannot be created below a regular file.
  ASSERT_TRUE(WriteFileAtomic(tmp.path() + "/file", "x", 0644).ok());
  Result<TLSMaterial> material = BootstrapTLS("127.0.0.1:1", tmp.path() + "/file/tls", kHostA);
  ASSERT_FALSE(material.ok());
  EXPECT_TRUE(material.error().starts_with("CA setup: ")) << material.error();
}

TEST(BootstrapTLS, UnwritableServerFilesStillServeThisRun) {
  TempDir tmp;
  ASSERT_TRUE(BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA).ok());
  ASSERT_EQ(unlink((tmp.path() + "/server.crt").c_str()), 0);
  ASSERT_EQ(mkdir((tmp.path() + "/server.crt").c_str(), 0700), 0);  // cannot be written now
  Result<TLSMaterial> first = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(first->cert_pem.starts_with("-----BEGIN CERTIFICATE-----"));
  Result<TLSMaterial> second = BootstrapTLS("127.0.0.1:1", tmp.path(), kHostA);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->cert_pem, first->cert_pem);  // issued again on the next start
}

}  // namespace
}  // namespace brenlo::server
