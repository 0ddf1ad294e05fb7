/*
 * Creates and inspects X.509 certificates with OpenSSL. Each issued certificate starts as a Draft
 * holding a fresh RSA key and the subject common name. It then gets its issuer name, one Profile's
 * extensions and any subject alternative names, and SignAndEncode signs it with SHA-256 and
 * returns certificate and key as PEM. CA and SelfSignedTLS sign with the draft's own key.
 * ServerCert and ClientCert sign with a CA from LoadCA, which requires a PKCS #1 key matching the
 * CA certificate. CertInfo, ValidateKeyPEM and KeyMatchesCert parse PEM input through
 * FirstBlockCert and ParseKeyPEM and report on it.
 */
#include "generate/certificates.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "common/host_names.h"
#include "generate/secrets.h"
#include "generate/x509_tools.h"
#include "wizard/text.h"

namespace brenlo::generate {
namespace {

constexpr unsigned kRSABits = 2048;

// The extensions that tell the makers apart.
struct Profile {
  const char* key_usage;
  const char* extended_key_usage;  // null: none
  bool ca;                         // basic constraints CA:TRUE, no path length limit
};

constexpr Profile kCAProfile{"critical,keyCertSign,cRLSign", nullptr, true};
constexpr Profile kServerProfile{"critical,digitalSignature,keyEncipherment", "serverAuth", false};
constexpr Profile kClientProfile{"critical,digitalSignature", "clientAuth", false};
// The self-signed TLS certificate is its own issuer, so it carries CA:TRUE and keyCertSign
// alongside serverAuth.
constexpr Profile kSelfSignedProfile{"critical,digitalSignature,keyEncipherment,keyCertSign", "serverAuth",
                                     true};

Result<PKeyPtr> NewRSAKey() {
  PKeyPtr key(EVP_RSA_gen(kRSABits));
  if (!key) return OpenSSLError("generate key");
  return key;
}

// A CA marks its key identifier; a certificate it signs names that identifier.
Status AddProfile(X509* cert, X509* issuer, const Profile& profile) {
  if (profile.ca) {
    if (Status s = AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE"); !s) return s;
  }
  if (Status s = AddExtension(cert, issuer, NID_key_usage, profile.key_usage); !s) return s;
  if (profile.extended_key_usage != nullptr) {
    if (Status s = AddExtension(cert, issuer, NID_ext_key_usage, profile.extended_key_usage); !s) return s;
  }
  if (profile.ca) {
    // Only CA profiles get a subject key identifier, which the certificates they sign then
    // reference.
    if (Status s = AddExtension(cert, issuer, NID_subject_key_identifier, "hash"); !s) return s;
  }
  // The authority key identifier copies the issuer's subject key identifier, so it is added only
  // for a separate issuer that has one; a self-signed certificate, whose issuer is itself, gets
  // none.
  if (issuer != cert && X509_get_ext_by_NID(issuer, NID_subject_key_identifier, -1) >= 0) {
    if (Status s = AddExtension(cert, issuer, NID_authority_key_identifier, "keyid:always"); !s) return s;
  }
  return Status::Ok();
}

// The certificate and a new key with the subject CN; issuer and names follow.
struct Draft {
  X509Ptr cert;
  PKeyPtr key;
};

// The key comes first because NewCertificate takes it; the issuer, extensions and signature are
// still missing when this returns.
Result<Draft> NewDraft(std::string_view common_name, long days) {
  Result<PKeyPtr> key = NewRSAKey();
  if (!key) return key.AsError();
  Result<X509Ptr> cert = NewCertificate(days, key->get());
  if (!cert) return cert.AsError();
  if (Status s = AddSubjectEntry(cert->get(), NID_commonName, common_name); !s) return s.AsError();
  return Draft{std::move(cert).value(), std::move(key).value()};
}

Result<CertPair> SignAndEncode(Draft& draft, EVP_PKEY* signer) {
  // X509_sign returns the signature length, so 0 marks failure.
  if (X509_sign(draft.cert.get(), signer, EVP_sha256()) == 0) return OpenSSLError("sign certificate");
  Result<std::string> key_pem = TypeSpecificKeyPEM(draft.key.get());
  if (!key_pem) return key_pem.AsError();
  return CertPair{CertPEM(draft.cert.get()), std::move(key_pem).value()};
}

struct Signer {
  X509Ptr cert;
  PKeyPtr key;
};

// The CA as given: its certificate, and its PKCS #1 RSA key, which must belong to it.
Result<Signer> LoadCA(std::string_view ca_cert_pem, std::string_view ca_key_pem) {
  Result<X509Ptr> cert = FirstBlockCert(ca_cert_pem, "CA cert");
  if (!cert) return cert.AsError();
  Result<std::string> der = FirstBlockDER(ca_key_pem, "CA key");
  if (!der) return der.AsError();
  // Only a PKCS #1 RSA key is accepted for the CA; any other form that PrivateKeyForm reports is
  // refused without decoding.
  Result<PKeyPtr> key = PrivateKeyForm(*der) == KeyForm::kPKCS1
                            ? DecodePrivateKey(*der, KeyForm::kPKCS1)
                            : Result<PKeyPtr>(Error{"parse CA key: not a PKCS #1 RSA private key"});
  // The DER copy of the key is wiped on the success and the failure path alike, before the result
  // is checked.
  OPENSSL_cleanse(der->data(), der->size());
  if (!key) return key.AsError();
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    // Drops the errors the failed check queued, so they do not linger into later OpenSSL calls.
    ERR_clear_error();
    return Error{"CA key does not belong to the CA certificate"};
  }
  return Signer{std::move(cert).value(), std::move(key).value()};
}

Result<CertPair> IssueSigned(std::string_view ca_cert_pem, std::string_view ca_key_pem,
                             std::string_view common_name, long days, const Profile& profile,
                             bool name_as_dns) {
  // The CA is loaded and checked before a new key is generated, so a bad CA fails without that
  // work.
  Result<Signer> ca = LoadCA(ca_cert_pem, ca_key_pem);
  if (!ca) return ca.AsError();
  Result<Draft> draft = NewDraft(common_name, days);
  if (!draft) return draft.AsError();
  X509* cert = draft->cert.get();
  if (!X509_set_issuer_name(cert, X509_get_subject_name(ca->cert.get()))) return OpenSSLError("issuer");
  if (Status s = AddProfile(cert, ca->cert.get(), profile); !s) return s.AsError();
  // An empty common name is no DNS name; the certificate then carries none.
  if (name_as_dns && !common_name.empty()) {
    // Only server certificates pass name_as_dns, so their common name becomes their one DNS
    // subject alternative name; client certificates carry none.
    if (Status s = AddSubjectAltNames(cert, {std::string(common_name)}, {}); !s) return s.AsError();
  }
  return SignAndEncode(*draft, ca->key.get());
}

Result<CertPair> IssueSelfSigned(std::string_view common_name, long days, const Profile& profile,
                                 const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) {
  Result<Draft> draft = NewDraft(common_name, days);
  if (!draft) return draft.AsError();
  X509* cert = draft->cert.get();
  if (!X509_set_issuer_name(cert, X509_get_subject_name(cert))) return OpenSSLError("issuer");
  if (Status s = AddProfile(cert, cert, profile); !s) return s.AsError();
  if (!dns_names.empty() || !ips.empty()) {
    if (Status s = AddSubjectAltNames(cert, dns_names, ips); !s) return s.AsError();
  }
  return SignAndEncode(*draft, draft->key.get());
}

// Names are trimmed, empty ones dropped and repeats kept only at their first place: {" a ", "",
// "a", "b"} gives {"a", "b"}. When nothing is left, "localhost" is used, so the result is never
// empty.
std::vector<std::string> CleanNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& raw : names) {
    std::string name(wizard::TrimSpace(raw));
    if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  if (out.empty()) out.emplace_back("localhost");
  return out;
}

std::string ExpiryDate(const X509* cert) {
  std::tm tm{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &tm) != 1) return "";
  char text[16];
  // The 16-byte buffer fits the 10 characters of YYYY-MM-DD plus the terminator.
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::string Fingerprint(const X509* cert) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  // The SHA-256 digest of the certificate, as hex; "" when the digest fails.
  if (X509_digest(cert, EVP_sha256(), digest.data(), &len) != 1) return "";
  return LowerHex(std::span(digest.data(), len));
}

std::string ASN1Text(const ASN1_STRING* value) {
  unsigned char* utf8 = nullptr;
  const int len = ASN1_STRING_to_UTF8(&utf8, value);
  if (len < 0) return "";
  std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
  // The UTF-8 copy that OpenSSL allocated is freed once it is in the string.
  OPENSSL_free(utf8);
  return text;
}

std::string CommonName(const X509* cert) {
  const X509_NAME* subject = X509_get_subject_name(cert);
  // Only the subject's first common name entry is read; "" when the subject has none.
  const int index = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (index < 0) return "";
  return ASN1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

std::string FirstDNSName(const X509* cert) {
  // Null when the certificate has no subject alternative name extension, which the loop condition
  // covers; the loop stops at the first DNS entry whose text is not empty.
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  std::string found;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names) && found.empty(); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) found = ASN1Text(name->d.dNSName);
  }
  GENERAL_NAMES_free(names);
  return found;
}

Result<PKeyPtr> ParseKeyPEM(std::string_view key_pem) {
  Result<std::string> der = FirstBlockDER(key_pem, "private key");
  if (!der) return der.AsError();
  const KeyForm form = PrivateKeyForm(*der);
  // An unknown form gets a placeholder error, and every failure, unknown or undecodable, is
  // reported with the same message below.
  Result<PKeyPtr> key = form == KeyForm::kUnknown ? Result<PKeyPtr>(Error{""}) : DecodePrivateKey(*der, form);
  OPENSSL_cleanse(der->data(), der->size());
  if (!key) return Error{"unsupported or invalid private key"};
  return key;
}

}  // namespace

Result<CertPair> CA(std::string_view common_name, long days) {
  return IssueSelfSigned(common_name, days, kCAProfile, {}, {});
}

Result<CertPair> ServerCert(std::string_view ca_cert_pem, std::string_view ca_key_pem,
                            std::string_view common_name, long days) {
  return IssueSigned(ca_cert_pem, ca_key_pem, common_name, days, kServerProfile, true);
}

Result<CertPair> ClientCert(std::string_view ca_cert_pem, std::string_view ca_key_pem,
                            std::string_view common_name, long days) {
  return IssueSigned(ca_cert_pem, ca_key_pem, common_name, days, kClientProfile, false);
}

Result<CertPair> SelfSignedTLS(const std::vector<std::string>& names, long days) {
  const std::vector<std::string> clean = CleanNames(names);
  std::vector<std::string> dns_names;
  std::vector<std::string> ips;
  for (const std::string& name : clean) (IsIPAddress(name) ? ips : dns_names).push_back(name);
  // A day count of zero or less falls back to kSelfSignedDefaultDays.
  return IssueSelfSigned(clean.front(), days > 0 ? days : kSelfSignedDefaultDays, kSelfSignedProfile, dns_names,
                         ips);
}

Result<CertSummary> CertInfo(std::string_view cert_pem) {
  Result<X509Ptr> cert = FirstBlockCert(cert_pem, "certificate");
  if (!cert) return cert.AsError();
  CertSummary summary{ExpiryDate(cert->get()), Fingerprint(cert->get()), CommonName(cert->get())};
  // A certificate without a common name is named by its first DNS subject alternative name. An
  // empty expiry date or fingerprint means it could not be read.
  if (summary.name.empty()) summary.name = FirstDNSName(cert->get());
  return summary;
}

Status ValidateKeyPEM(std::string_view key_pem) {
  Result<PKeyPtr> key = ParseKeyPEM(key_pem);
  if (!key) return key.AsError();
  return Status::Ok();
}

Status KeyMatchesCert(std::string_view cert_pem, std::string_view key_pem) {
  Result<X509Ptr> cert = FirstBlockCert(cert_pem, "certificate");
  if (!cert) return cert.AsError();
  Result<PKeyPtr> key = ParseKeyPEM(key_pem);
  if (!key) return key.AsError();
  // Here any key form that ParseKeyPEM supports is checked against the certificate, unlike
  // LoadCA's PKCS #1 rule.
  if (X509_check_private_key(cert->get(), key->get()) != 1) {
    ERR_clear_error();
    return Error{"the private key does not belong to the certificate"};
  }
  return Status::Ok();
}

}  // namespace brenlo::generate
