/*
 * Builds and checks the installer's X.509 material with OpenSSL. IssueCA and IssueServerCert each
 * make a fresh P-256 key, start the certificate through NewCert with organisation and common name
 * in the subject, add extensions and sign with SHA-256. The CA uses its own subject as issuer and
 * signs with its own key; the server certificate takes the CA's subject as issuer and is signed by
 * the CA's key. The PEM helpers decode only the first block of a text. CheckServerPair decides
 * whether stored server files may be reused, and uses NamesIP to find the address among the
 * subject alternative names.
 */
#include "server/tls_certs.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <vector>

namespace brenlo::server {
namespace {

using generate::AddExtension;
using generate::BioPtr;
using generate::OpenSSLError;

// Seven days in seconds: 7 * 24 * 3600 = 604800.
constexpr long kReuseMarginSeconds = 7L * 24 * 3600;

Result<PKeyPtr> NewP256Key() {
  // EVP_EC_gen returns null on failure, which becomes an error carrying the OpenSSL reason.
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return OpenSSLError("generate key");
  return key;
}

// The common part of both certificates: the new certificate's fields and the
// subject (organisation and common name).
Result<X509Ptr> NewCert(std::string_view common_name, int days, EVP_PKEY* key) {
  Result<X509Ptr> cert = generate::NewCertificate(days, key);
  if (!cert) return cert;
  // The organisation entry is added first, then the common name; the first entry that fails ends
  // the call with its error.
  for (const auto& [nid, value] : {std::pair{NID_organizationName, kCertOrganization},
                                   std::pair{NID_commonName, common_name}}) {
    if (Status s = generate::AddSubjectEntry(cert->get(), nid, value); !s) return s.AsError();
  }
  return cert;
}

Status AddSubjectAltNames(X509* cert, const IPAddress& ip) {
  std::vector<std::string> ips = {ip.Text()};
  if (ip != *ParseIP("127.0.0.1")) ips.emplace_back("127.0.0.1");
  return generate::AddSubjectAltNames(cert, {"localhost"}, ips);
}

bool NamesIP(X509* cert, const IPAddress& ip) {
  // A null result means there is no subject-alternative-name extension, which counts as not naming
  // the IP; otherwise the decoded stack is owned here and freed below.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    // DNS names and other entry types are skipped; only IP entries are compared.
    if (name->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
    // The lengths must agree before the bytes are compared, so an entry of a different size never
    // matches.
    found = static_cast<size_t>(ASN1_STRING_length(bytes)) == ip.size() &&
            std::equal(ip.bytes.begin(), ip.bytes.begin() + ip.size(), ASN1_STRING_get0_data(bytes));
  }
  GENERAL_NAMES_free(names);
  return found;
}

}  // namespace

Result<CertAndKey> IssueCA() {
  Result<PKeyPtr> key = NewP256Key();
  if (!key) return key.AsError();
  Result<X509Ptr> cert = NewCert(kCACommonName, kCAValidityDays, key->get());
  if (!cert) return cert.AsError();
  X509* c = cert->get();
  // Using its own subject as issuer makes the CA self-issued; it is signed with its own key below.
  if (!X509_set_issuer_name(c, X509_get_subject_name(c))) return OpenSSLError("issuer");
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
    // The certificate is passed as its own issuer, so the subject key identifier is computed from
    // its own key.
    if (Status s = AddExtension(c, c, nid, value); !s) return s.AsError();
  }
  if (X509_sign(c, key->get(), EVP_sha256()) == 0) return OpenSSLError("sign CA");
  return CertAndKey{std::move(cert).value(), std::move(key).value()};
}

Result<CertAndKey> IssueServerCert(const IPAddress& ip, X509* ca_cert, EVP_PKEY* ca_key) {
  Result<PKeyPtr> key = NewP256Key();
  if (!key) return key.AsError();
  Result<X509Ptr> cert = NewCert(ip.Text(), kServerCertValidityDays, key->get());
  if (!cert) return cert.AsError();
  X509* c = cert->get();
  // The issuer name must equal the CA's subject so clients can link the certificate to the CA.
  if (!X509_set_issuer_name(c, X509_get_subject_name(ca_cert))) return OpenSSLError("issuer");
  const std::pair<int, std::string> extensions[] = {
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
  };
  for (const auto& [nid, value] : extensions) {
    if (Status s = AddExtension(c, ca_cert, nid, value); !s) return s.AsError();
  }
  if (Status s = AddSubjectAltNames(c, ip); !s) return s.AsError();
  // The CA's key identifier lets clients find the issuer; a CA without one is fine.
  if (X509_get_ext_by_NID(ca_cert, NID_subject_key_identifier, -1) >= 0) {
    if (Status s = AddExtension(c, ca_cert, NID_authority_key_identifier, "keyid:always"); !s) {
      return s.AsError();
    }
  }
  if (X509_sign(c, ca_key, EVP_sha256()) == 0) return OpenSSLError("sign server certificate");
  return CertAndKey{std::move(cert).value(), std::move(key).value()};
}

Result<std::string> ECKeyPEM(EVP_PKEY* key) { return generate::TypeSpecificKeyPEM(key); }

Result<X509Ptr> FirstBlockAsCert(std::string_view pem) { return generate::FirstBlockCert(pem, "cert"); }

Result<PKeyPtr> FirstBlockAsECKey(std::string_view pem) {
  Result<std::string> der = generate::FirstBlockDER(pem, "key");
  if (!der) return der.AsError();
  // A key in any other form is rejected before decoding, with the error "key is not in SEC 1
  // form".
  Result<PKeyPtr> key = generate::PrivateKeyForm(*der) == generate::KeyForm::kSEC1
                            ? generate::DecodePrivateKey(*der, generate::KeyForm::kSEC1)
                            : Result<PKeyPtr>(Error{"key is not in SEC 1 form"});
  // The DER bytes hold the private key, so they are wiped on both the success and the rejection
  // path.
  OPENSSL_cleanse(der->data(), der->size());
  return key;
}

Status CheckServerPair(std::string_view cert_pem, std::string_view key_pem, const IPAddress& ip,
                       std::time_t now) {
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  PKeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  // Failed PEM reads leave entries on OpenSSL's error queue; clearing them keeps them out of later
  // OpenSSL error reports.
  ERR_clear_error();
  // X509_check_private_key returns 1 only when the key matches the certificate's public key.
  // Unlike FirstBlockAsECKey, PEM_read_bio_PrivateKey here does not require the SEC 1 form.
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error{"certificate and key do not form a pair"};
  }
  // Example: with now = T, notAfter must fall after T + 604800; X509_cmp_time gives -1 for a time
  // at or before the limit and 0 when it cannot compare, so both cases refuse reuse.
  std::time_t limit = now + kReuseMarginSeconds;
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &limit) <= 0) {
    return Error{"cert expired or expiring soon"};
  }
  if (!NamesIP(cert.get(), ip)) return Error{"cert IP mismatch: want " + ip.Text()};
  return Status::Ok();
}

}  // namespace brenlo::server
