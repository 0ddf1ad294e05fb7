/*
 * Builds and reads X.509 material with OpenSSL's EVP, encoder and decoder APIs. On the reading
 * side, the first PEM block becomes DER, then a certificate or a private key, whose form is judged
 * from its outer ASN.1 shape. On the building side, NewCertificate sets up the serial, validity
 * and public key; subject entries, extensions and alternative names are then added to it, and the
 * result is written out as PEM. Failures become Error values carrying OpenSSL's first queued
 * reason, and the queue is cleared so later calls do not report stale errors.
 */
#include "generate/x509_tools.h"

#include <arpa/inet.h>
#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>

#include "generate/random.h"

namespace brenlo::generate {
namespace {

// Starting validity a minute in the past lets a peer whose clock runs slightly behind accept the
// certificate at once.
constexpr long kBackdateSeconds = 60;

struct Asn1SequenceFree {
  void operator()(ASN1_SEQUENCE_ANY* p) const { sk_ASN1_TYPE_pop_free(p, ASN1_TYPE_free); }
};
struct GeneralNamesFree {
  void operator()(GENERAL_NAMES* p) const { GENERAL_NAMES_free(p); }
};

// A serial number drawn uniformly from [0, 2^128).
Status SetRandomSerial(X509* cert) {
  std::array<unsigned char, 16> raw{};
  if (Status s = ReadRandom(raw); !s) return s;
  BIGNUM* bn = BN_bin2bn(raw.data(), static_cast<int>(raw.size()), nullptr);
  if (bn == nullptr) return OpenSSLError("serial");
  // Writes into the serial the certificate already owns, so nothing new needs freeing; leading
  // zero bytes only make the number shorter.
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  if (serial == nullptr) return OpenSSLError("serial");
  return Status::Ok();
}

// Takes ownership of the name and appends it to the list.
bool PushName(GENERAL_NAMES* names, GENERAL_NAME* name) {
  if (name == nullptr) return false;
  // A failed push frees the name here, and a null name from DNSName or IPName counts as failure,
  // so the caller never has to clean up.
  if (sk_GENERAL_NAME_push(names, name) == 0) {
    GENERAL_NAME_free(name);
    return false;
  }
  return true;
}

GENERAL_NAME* DNSName(const std::string& text) {
  ASN1_IA5STRING* value = ASN1_IA5STRING_new();
  if (value == nullptr || !ASN1_STRING_set(value, text.data(), static_cast<int>(text.size()))) {
    ASN1_IA5STRING_free(value);
    return nullptr;
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) {
    ASN1_IA5STRING_free(value);
    return nullptr;
  }
  // The name takes over the string; from here on, freeing the name frees the value too.
  GENERAL_NAME_set0_value(name, GEN_DNS, value);
  return name;
}

GENERAL_NAME* IPName(const std::string& text) {
  std::array<unsigned char, 16> bytes{};
  int size = 0;
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    size = 4;
  } else if (inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) {
    size = 16;
    const bool v4_mapped = std::all_of(bytes.begin(), bytes.begin() + 10, [](unsigned char b) { return b == 0; }) &&
                           bytes[10] == 0xFF && bytes[11] == 0xFF;
    if (v4_mapped) {
      std::copy(bytes.begin() + 12, bytes.end(), bytes.begin());
      size = 4;
    }
  } else {
    return nullptr;
  }
  ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
  if (value == nullptr || !ASN1_OCTET_STRING_set(value, bytes.data(), size)) {
    ASN1_OCTET_STRING_free(value);
    return nullptr;
  }
  GENERAL_NAME* name = GENERAL_NAME_new();
  if (name == nullptr) {
    ASN1_OCTET_STRING_free(value);
    return nullptr;
  }
  GENERAL_NAME_set0_value(name, GEN_IPADD, value);
  return name;
}

}  // namespace

Error OpenSSLError(std::string_view what) {
  // Keeps only the earliest queued code and drops the rest, giving "what: reason" or just "what"
  // when the queue was empty.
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

Result<std::string> FirstBlockDER(std::string_view pem, std::string_view what) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long len = 0;
  // The block's label is ignored, so any first block is accepted; bytes before it are skipped by
  // the reader.
  if (!bio || PEM_read_bio(bio.get(), &name, &header, &data, &len) != 1) {
    ERR_clear_error();
    return Error{"invalid " + std::string(what) + " PEM"};
  }
  std::string der(reinterpret_cast<char*>(data), static_cast<size_t>(len));
  OPENSSL_free(name);
  OPENSSL_free(header);
  // The DER is wiped before it is freed because it may be private key material.
  OPENSSL_clear_free(data, static_cast<size_t>(len));
  return der;
}

Result<X509Ptr> FirstBlockCert(std::string_view pem, std::string_view what) {
  Result<std::string> der = FirstBlockDER(pem, what);
  if (!der) return der.AsError();
  const auto* p = reinterpret_cast<const unsigned char*>(der->data());
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der->size())));
  if (!cert) return OpenSSLError("parse certificate");
  return cert;
}

// Judges the outer SEQUENCE: an INTEGER followed by an INTEGER is PKCS #1 RSA, an INTEGER followed
// by an AlgorithmIdentifier SEQUENCE is PKCS #8, and version 1 followed by an OCTET STRING is SEC
// 1. The key itself is checked later by DecodePrivateKey.
KeyForm PrivateKeyForm(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<ASN1_SEQUENCE_ANY, Asn1SequenceFree> items(
      d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size())));
  if (!items) {
    ERR_clear_error();
    return KeyForm::kUnknown;
  }
  if (sk_ASN1_TYPE_num(items.get()) < 2) return KeyForm::kUnknown;
  const ASN1_TYPE* version = sk_ASN1_TYPE_value(items.get(), 0);
  const ASN1_TYPE* second = sk_ASN1_TYPE_value(items.get(), 1);
  if (version->type != V_ASN1_INTEGER) return KeyForm::kUnknown;
  switch (second->type) {
    case V_ASN1_INTEGER: return KeyForm::kPKCS1;
    case V_ASN1_SEQUENCE: return KeyForm::kPKCS8;
    case V_ASN1_OCTET_STRING:
      return ASN1_INTEGER_get(version->value.integer) == 1 ? KeyForm::kSEC1 : KeyForm::kUnknown;
    default: return KeyForm::kUnknown;
  }
}

Result<PKeyPtr> DecodePrivateKey(std::string_view der, KeyForm form) {
  // PKCS #8 goes through PrivateKeyInfo with any algorithm; the other forms use the type-specific
  // structure restricted to RSA or EC.
  const char* structure = form == KeyForm::kPKCS8 ? "PrivateKeyInfo" : "type-specific";
  const char* type = form == KeyForm::kPKCS1 ? "RSA" : form == KeyForm::kSEC1 ? "EC" : nullptr;
  if (form == KeyForm::kUnknown) return Error{"parse key: unknown key form"};
  EVP_PKEY* key = nullptr;
  OSSL_DECODER_CTX* ctx =
      OSSL_DECODER_CTX_new_for_pkey(&key, "DER", structure, type, EVP_PKEY_KEYPAIR, nullptr, nullptr);
  if (ctx == nullptr) return OpenSSLError("parse key");
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  size_t len = der.size();
  const int ok = OSSL_DECODER_from_data(ctx, &p, &len);
  OSSL_DECODER_CTX_free(ctx);
  // A success without a key means no decoder accepted the data.
  if (!ok || key == nullptr) {
    EVP_PKEY_free(key);
    return OpenSSLError("parse key");
  }
  // Decoders that tried and failed leave errors behind even when another one succeeded.
  ERR_clear_error();
  return PKeyPtr(key);
}

Result<X509Ptr> NewCertificate(long days, EVP_PKEY* key) {
  X509Ptr cert(X509_new());
  // Starts a version 3 certificate with a random serial, a start 60 seconds in the past, an end
  // `days` days from now (not from that start), and the given public key. Subject, issuer and
  // extensions stay empty for the caller to fill.
  if (!cert || !X509_set_version(cert.get(), X509_VERSION_3)) return OpenSSLError("certificate");
  if (Status s = SetRandomSerial(cert.get()); !s) return s.AsError();
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kBackdateSeconds) ||
      !X509_time_adj_ex(X509_getm_notAfter(cert.get()), static_cast<int>(days), 0, nullptr) ||
      !X509_set_pubkey(cert.get(), key)) {
    return OpenSSLError("certificate");
  }
  return cert;
}

Status AddSubjectEntry(X509* cert, int nid, std::string_view value) {
  // A plain UTF8String, set directly: the string table's length bounds (64 for a
  // common name) would refuse the long host names a certificate may carry.
  X509_NAME_ENTRY* entry = X509_NAME_ENTRY_create_by_NID(
      nullptr, nid, V_ASN1_UTF8STRING, reinterpret_cast<const unsigned char*>(value.data()),
      static_cast<int>(value.size()));
  if (entry == nullptr) return OpenSSLError("subject");
  // The name stores its own copy of the entry, at the end since the location is -1, so our entry
  // is freed in either case.
  const int added = X509_NAME_add_entry(X509_get_subject_name(cert), entry, -1, 0);
  X509_NAME_ENTRY_free(entry);
  if (!added) return OpenSSLError("subject");
  return Status::Ok();
}

// Takes the value in OpenSSL's configuration syntax. Because both issuer and subject are in the
// context, key identifier values can be computed, which needs the public key to be set already, as
// NewCertificate does.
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

Status AddSubjectAltNames(X509* cert, const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) {
  // Adds the DNS names first, then the IP names, each in the given order. One unreadable address
  // fails the whole call. The extension is encoded from a copy, so the list is freed on return;
  // with X509V3_ADD_DEFAULT, a second call fails when the certificate already has the extension.
  std::unique_ptr<GENERAL_NAMES, GeneralNamesFree> names(GENERAL_NAMES_new());
  if (!names) return OpenSSLError("subject alternative names");
  for (const std::string& dns : dns_names) {
    if (!PushName(names.get(), DNSName(dns))) return OpenSSLError("subject alternative name " + dns);
  }
  for (const std::string& ip : ip_addresses) {
    if (!PushName(names.get(), IPName(ip))) return Error{"subject alternative name: not an IP address: " + ip};
  }
  if (X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return OpenSSLError("subject alternative names");
  }
  return Status::Ok();
}

std::string CertPEM(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  // The data points into the BIO's memory and is copied before the BIO is freed.
  const long len = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(len));
}

Result<std::string> TypeSpecificKeyPEM(EVP_PKEY* key) {
  OSSL_ENCODER_CTX* ctx =
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr);
  if (ctx == nullptr) return OpenSSLError("encode key");
  unsigned char* data = nullptr;
  size_t len = 0;
  const int ok = OSSL_ENCODER_to_data(ctx, &data, &len);
  OSSL_ENCODER_CTX_free(ctx);
  if (!ok) return OpenSSLError("encode key");
  std::string pem(reinterpret_cast<char*>(data), len);
  // The encoder's buffer is wiped after the copy because it holds the private key.
  OPENSSL_clear_free(data, len);
  return pem;
}

}  // namespace brenlo::generate
