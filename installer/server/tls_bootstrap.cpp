/*
 * Prepares the TLS material the server starts with, kept as PEM files in one folder. BootstrapTLS
 * first picks the address the certificate must name. LoadOrCreateCA then reuses ca.key and ca.crt
 * when both read and decode, and otherwise issues and stores a new CA. LoadOrIssueServerCert
 * reuses server.crt and server.key only when CheckServerPair accepts them for that address at the
 * current time, and otherwise issues a new pair signed by that CA. Private-key PEM text read or
 * produced only for decoding or writing is wiped with OPENSSL_cleanse afterwards.
 */
#include "server/tls_bootstrap.h"

#include <openssl/crypto.h>

#include "common/file_io.h"
#include "common/files.h"
#include "server/tls_certs.h"

namespace brenlo::server {
namespace {

// The folder is owner-only and private keys are owner read/write, while certificates stay
// world-readable; these modes are passed to MakeDirs and WriteFileAtomic.
constexpr mode_t kDirMode = 0700;
constexpr mode_t kCertMode = 0644;
constexpr mode_t kKeyMode = 0600;

// The certificate's PEM text is kept beside the decoded objects so BootstrapTLS can hand it out as
// ca_pem without encoding it again.
struct CA {
  std::string pem;
  X509Ptr cert;
  PKeyPtr key;
};

// The stored CA when both files can be read and decode; nothing else is checked.
Result<CA> LoadCA(const std::string& dir) {
  // A read failure of either file returns at once, which makes LoadOrCreateCA issue a new CA.
  Result<std::string> key_pem = ReadFile(dir + "/ca.key");
  if (!key_pem) return key_pem.AsError();
  Result<std::string> cert_pem = ReadFile(dir + "/ca.crt");
  if (!cert_pem) return cert_pem.AsError();
  Result<PKeyPtr> key = FirstBlockAsECKey(*key_pem);
  // The key text is wiped right after decoding and before the result is checked, so it is cleared
  // on the success path and the failure path alike.
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  if (!key) return key.AsError();
  Result<X509Ptr> cert = FirstBlockAsCert(*cert_pem);
  if (!cert) return cert.AsError();
  return CA{std::move(cert_pem).value(), std::move(cert).value(), std::move(key).value()};
}

Result<CA> CreateCA(const std::string& dir) {
  Result<CertAndKey> issued = IssueCA();
  if (!issued) return issued.AsError();
  Result<std::string> key_pem = ECKeyPEM(issued->key.get());
  if (!key_pem) return key_pem.AsError();
  CA ca{CertPEM(issued->cert.get()), std::move(issued->cert), std::move(issued->key)};
  // ca.crt is written before ca.key, so a failed key write can leave a certificate without its
  // key; the next LoadCA then fails reading ca.key and a new CA replaces both.
  if (Status s = MakeDirs(dir, kDirMode); !s) return s.AsError();
  if (Status s = WriteFileAtomic(dir + "/ca.crt", ca.pem, kCertMode); !s) return s.AsError();
  Status written = WriteFileAtomic(dir + "/ca.key", *key_pem, kKeyMode);
  OPENSSL_cleanse(key_pem->data(), key_pem->size());
  if (!written) return written.AsError();
  return ca;
}

Result<CA> LoadOrCreateCA(const std::string& dir) {
  // Any load failure, such as a missing or undecodable file, leads to a fresh CA that overwrites
  // both files; only a failure to create one is reported, with the "CA setup" prefix.
  if (Result<CA> loaded = LoadCA(dir)) return loaded;
  Result<CA> created = CreateCA(dir);
  if (!created) return Wrap("CA setup", created.AsError());
  return created;
}

Result<TLSMaterial> LoadOrIssueServerCert(const std::string& dir, const CA& ca,
                                          const IPAddress& ip) {
  Result<std::string> cert_pem = ReadFile(dir + "/server.crt");
  Result<std::string> key_pem = ReadFile(dir + "/server.key");
  // Reuse needs both files readable and CheckServerPair to pass; a missing key, a mismatch, a
  // wrong IP or an expiry within the margin all lead to a new certificate.
  if (cert_pem && key_pem && CheckServerPair(*cert_pem, *key_pem, ip, std::time(nullptr))) {
    return TLSMaterial{ca.pem, std::move(cert_pem).value(), std::move(key_pem).value()};
  }
  // The rejected key text is wiped before it is replaced; the certificate text is not secret and
  // is simply dropped.
  if (key_pem) OPENSSL_cleanse(key_pem->data(), key_pem->size());
  Result<CertAndKey> issued = IssueServerCert(ip, ca.cert.get(), ca.key.get());
  if (!issued) return Wrap("server cert", issued.AsError());
  Result<std::string> new_key = ECKeyPEM(issued->key.get());
  if (!new_key) return Wrap("server cert", new_key.AsError());
  TLSMaterial material{ca.pem, CertPEM(issued->cert.get()), std::move(new_key).value()};
  // A certificate that cannot be stored still serves this run; the next start issues
  // a new one.
  if (MakeDirs(dir, kDirMode)) {
    (void)WriteFileAtomic(dir + "/server.crt", material.cert_pem, kCertMode);
    (void)WriteFileAtomic(dir + "/server.key", material.key_pem, kKeyMode);
  }
  return material;
}

}  // namespace

Result<TLSMaterial> BootstrapTLS(std::string_view listen_addr, const std::string& dir,
                                 const LocalAddresses& local_ipv4s) {
  const IPAddress ip = CertificateIP(listen_addr, local_ipv4s);
  Result<CA> ca = LoadOrCreateCA(dir);
  if (!ca) return ca.AsError();
  return LoadOrIssueServerCert(dir, *ca, ip);
}

}  // namespace brenlo::server
