// The OpenSSL building blocks that every certificate of the installer is made of:
// owning pointers, error texts, PEM blocks, private key forms, a new certificate's
// common fields, names and extensions.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brenlo::generate {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PKeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PKeyPtr = std::unique_ptr<EVP_PKEY, PKeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// "what: <OpenSSL's reason>" for the call that just failed (or "what" alone when
// OpenSSL gave no reason); the error queue is left empty.
Error OpenSSLError(std::string_view what);

// The DER bytes of the first PEM block of the text, whatever its label;
// "invalid <what> PEM" when the text holds no block.
Result<std::string> FirstBlockDER(std::string_view pem, std::string_view what);

// The first PEM block of the text, whatever its label, parsed as a certificate;
// "invalid <what> PEM" without a block, "parse certificate: ..." when it does not parse.
Result<X509Ptr> FirstBlockCert(std::string_view pem, std::string_view what);

// The form of DER private key bytes, told apart by their outer structure (OpenSSL's
// decoders accept one form where another was asked for).
enum class KeyForm {
  kUnknown,
  kPKCS1,  // RSAPrivateKey: version, then the modulus
  kPKCS8,  // PrivateKeyInfo: version 0, the algorithm, the key
  kSEC1,   // ECPrivateKey: version 1, then the private value
};
KeyForm PrivateKeyForm(std::string_view der);

// Decodes DER private key bytes that have the form (not kUnknown).
Result<PKeyPtr> DecodePrivateKey(std::string_view der, KeyForm form);

// A new certificate: version 3, a serial drawn uniformly from [0, 2^128), valid
// from 60 seconds ago (for clocks a little behind) until `days` days from now, and
// the public half of the key. Subject, issuer and extensions are the caller's.
Result<X509Ptr> NewCertificate(long days, EVP_PKEY* key);

// Appends a UTF-8 entry (NID_commonName, NID_organizationName, ...) to the subject,
// of any length.
Status AddSubjectEntry(X509* cert, int nid, std::string_view value);

// Adds an extension given in OpenSSL's text form ("critical,CA:TRUE"). Only for the
// fixed texts of the certificate profiles: names from outside go through
// AddSubjectAltNames, which cannot be steered by commas or prefixes in a name.
Status AddExtension(X509* cert, X509* issuer, int nid, const std::string& value);

// Adds the subject alternative name extension with the DNS names and the IP
// addresses (textual IPv4 or IPv6; an IPv4-mapped address is written as IPv4).
Status AddSubjectAltNames(X509* cert, const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses);

// The certificate as one "CERTIFICATE" PEM block.
std::string CertPEM(X509* cert);

// The private key as one PEM block in its algorithm's own form: "RSA PRIVATE KEY"
// (PKCS #1) for RSA, "EC PRIVATE KEY" (SEC 1) for EC keys.
Result<std::string> TypeSpecificKeyPEM(EVP_PKEY* key);

}  // namespace brenlo::generate
