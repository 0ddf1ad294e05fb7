#include "server/tls_certs.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <array>

#include "generate/random.h"

namespace brenlo::server {
namespace {

struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

constexpr long kBackdateSeconds = 60;
constexpr long kReuseMarginSeconds = 7L * 24 * 3600;

Error OpenSSLError(std::string_view what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string text(what);
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += ": ";
    text += buf;
  }
  return Error{text};
}

Result<PKeyPtr> NewP256Key() {
  PKeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return OpenSSLError("generate key");
  return key;
}

// A serial number drawn uniformly from [0, 2^128).
Status SetRandomSerial(X509* cert) {
  std::array<unsigned char, 16> raw{};
  if (Status s = generate::ReadRandom(raw); !s) return s;
  BIGNUM* bn = BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr);
  if (bn == nullptr) return OpenSSLError("serial");
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  if (serial == nullptr) return OpenSSLError("serial");
  return Status::Ok();
}

Status SetSubject(X509* cert, std::string_view common_name) {
  X509_NAME* name = X509_get_subject_name(cert);
  const std::string org(kCertOrganization), cn(common_name);
  if (!X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1, 0) ||
      !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0)) {
    return OpenSSLError("subject");
  }
  return Status::Ok();
}

Status AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return OpenSSLError("extension " + value);
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  if (!added) return OpenSSLError("extension " + value);
  return Status::Ok();
}

// The common part of both certificates: version 3, serial, subject, validity, key.
Result<X509Ptr> NewCert(std::string_view common_name, int days, EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  if (!cert || !X509_set_version(cert.get(), 2)) return OpenSSLError("certificate");
  if (Status s = SetRandomSerial(cert.get()); !s) return s.AsError();
  if (Status s = SetSubject(cert.get(), common_name); !s) return s.AsError();
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) ||
      !X509_set_pubkey(cert.get(), key)) {
    return OpenSSLError("certificate");
  }
  return cert;
}

std::string SubjectAltNames(const IPAddress& ip) {
  std::string names = "DNS:localhost,IP:" + ip.Text();
  if (ip != *ParseIP("127.0.0.1")) names += ",IP:127.0.0.1";
  return names;
}

bool NamesIP(X509* cert, const IPAddress& ip) {
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return false;
  bool found = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names) && !found; ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type != GEN_IPADD) continue;
    const ASN1_OCTET_STRING* bytes = name->d.iPAddress;
    found = static_cast<size_t>(ASN1_STRING_length(bytes)) == ip.size() &&
            std::equal(ip.bytes.begin(), ip.bytes.begin() + ip.size(), ASN1_STRING_get0_data(bytes));
  }
  GENERAL_NAMES_free(names);
  return found;
}

// The DER bytes of the first PEM block, whatever its label.
Result<std::string> FirstBlockDER(std::string_view pem, std::string_view what) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Error{"invalid " + std::string(what) + " PEM"};
  }
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  return der;
}

// SEC 1 keys are a SEQUENCE whose first element is the version INTEGER 1; PKCS #8
// wraps keys in a SEQUENCE that starts with version 0 (the decoder would accept it).
bool IsSEC1(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  ASN1_SEQUENCE_ANY* items = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (items == nullptr) {
    ERR_clear_error();
    return false;
  }
  const ASN1_TYPE* first = sk_ASN1_TYPE_num(items) > 0 ? sk_ASN1_TYPE_value(items, 0) : nullptr;
  const bool sec1 = first != nullptr && first->type == V_ASN1_INTEGER &&
                    ASN1_INTEGER_get(first->value.integer) == 1;
  sk_ASN1_TYPE_pop_free(items, ASN1_TYPE_free);
  return sec1;
}

}  // namespace

Result<CertAndKey> IssueCA() {
  Result<PKeyPtr> key = NewP256Key();
  if (!key) return key.AsError();
  Result<X509Ptr> cert = NewCert(kCACommonName, kCAValidityDays, key->get());
  if (!cert) return cert.AsError();
  X509* c = cert->get();
  if (!X509_set_issuer_name(c, X509_get_subject_name(c))) return OpenSSLError("issuer");
  for (const auto& [nid, value] : {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                   std::pair{NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   std::pair{NID_subject_key_identifier, "hash"}}) {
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
  if (!X509_set_issuer_name(c, X509_get_subject_name(ca_cert))) return OpenSSLError("issuer");
  const std::pair<int, std::string> extensions[] = {
      {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
      {NID_ext_key_usage, "serverAuth"},
      {NID_subject_alt_name, SubjectAltNames(ip)},
  };
  for (const auto& [nid, value] : extensions) {
    if (Status s = AddExtension(c, ca_cert, nid, value); !s) return s.AsError();
  }
  // The CA's key identifier lets clients find the issuer; a CA without one is fine.
  if (X509_get_ext_by_NID(ca_cert, NID_subject_key_identifier, -1) >= 0) {
    if (Status s = AddExtension(c, ca_cert, NID_authority_key_identifier, "keyid:always"); !s) {
      return s.AsError();
    }
  }
  if (X509_sign(c, ca_key, EVP_sha256()) == 0) return OpenSSLError("sign server certificate");
  return CertAndKey{std::move(cert).value(), std::move(key).value()};
}

std::string CertPEM(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> ECKeyPEM(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  if (ctx == nullptr) return OpenSSLError("encode key");
  unsigned char* data = nullptr;
  size_t len = 0;
  const int ok = OSSL_ENCODER_to_data(ctx, &data, &len);
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return OpenSSLError("encode key");
  std::string pem(reinterpret_cast<char*>(data), len);
  OPENSSL_clear_free(data, len);
  return pem;
}

Result<X509Ptr> FirstBlockAsCert(std::string_view pem) {
  Result<std::string> der = FirstBlockDER(pem, "cert");
  if (!der) return der.AsError();
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return OpenSSLError("parse certificate");
  return cert;
}

Result<PKeyPtr> FirstBlockAsECKey(std::string_view pem) {
  Result<std::string> der = FirstBlockDER(pem, "key");
  if (!der) return der.AsError();
  if (!IsSEC1(*der)) {
    OPENSSL_cleanse(der->data(), der->size());
    return Error{"key is not in SEC 1 form"};
  }
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx = OSSL_DECODER_CTX_new_for_pkey(&key, "DER", "type-specific", "EC",
                                                        EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (ctx == nullptr) return OpenSSLError("parse key");
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  size_t len = der->size();
  const int ok = OSSL_DECODER_from_data(ctx, &p, &len);
  OSSL_DECODER_CTX_free(ctx);
  OPENSSL_cleanse(der->data(), der->size());
  if (!ok || key == nullptr) return OpenSSLError("parse EC key");
  return PKeyPtr(key);
}

Status CheckServerPair(std::string_view cert_pem, std::string_view key_pem, const IPAddress& ip,
                       std::time_t now) {
  BioPtr cert_bio(BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size())));
  BioPtr key_bio(BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size())));
  X509Ptr cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  PKeyPtr key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error{"certificate and key do not form a pair"};
  }
  std::time_t limit = now + kReuseMarginSeconds;
  if (X509_cmp_time(X509_get0_notAfter(cert.get()), &limit) <= 0) {
    return Error{"cert expired or expiring soon"};
  }
  if (!NamesIP(cert.get(), ip)) return Error{"cert IP mismatch: want " + ip.Text()};
  return Status::Ok();
}

}  // namespace brenlo::server
