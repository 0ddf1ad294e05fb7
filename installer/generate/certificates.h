// X.509 material for the node's services: a CA for OpenVPN with its server and
// client certificates, a self-signed certificate for the web services, and the
// checks of an uploaded certificate and key. Every certificate gets a fresh RSA 2048
// key, a random 128-bit serial, a subject of only a common name and a validity from
// one minute ago for the given number of days; keys are returned as PKCS #1
// "RSA PRIVATE KEY" blocks. Stateless; key generation takes a noticeable moment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brenlo::generate {

struct CertPair {
  std::string cert_pem;  // one "CERTIFICATE" block
  std::string key_pem;   // one "RSA PRIVATE KEY" block
};

// A self-signed CA: certificate and CRL signing, CA without a path length limit.
// The common name is taken as it is, also when empty.
Result<CertPair> CA(std::string_view common_name, long days);

// Certificates signed by a CA given as PEM (the first block of each text counts,
// whatever its label; the key must be PKCS #1 RSA and belong to the certificate).
// Errors: "invalid CA cert PEM", "invalid CA key PEM", or the parser's reason.
// A server certificate: digital signature and key encipherment, TLS server
// authentication, the common name as its one DNS name.
Result<CertPair> ServerCert(std::string_view ca_cert_pem, std::string_view ca_key_pem,
                            std::string_view common_name, long days);
// A client certificate: digital signature, TLS client authentication, no names.
Result<CertPair> ClientCert(std::string_view ca_cert_pem, std::string_view ca_key_pem,
                            std::string_view common_name, long days);

// A self-signed certificate for TLS services: names trimmed, empty ones and repeats
// dropped ("localhost" when none is left); the first is the common name; addresses
// become IP names, the rest DNS names. Digital signature, key encipherment and
// certificate signing, TLS server authentication, CA without a path length limit.
// Days of 0 or less mean 825.
Result<CertPair> SelfSignedTLS(const std::vector<std::string>& names, long days);

inline constexpr long kSelfSignedDefaultDays = 825;

struct CertSummary {
  std::string not_after;    // expiry date, YYYY-MM-DD (UTC)
  std::string fingerprint;  // SHA-256 of the DER bytes, 64 lowercase hex digits
  std::string name;         // the subject CN, else the first DNS name, else ""
};

// What the first PEM block of the text says as a certificate.
// Errors: "invalid certificate PEM", or the parser's reason.
Result<CertSummary> CertInfo(std::string_view cert_pem);

// Whether the first PEM block of the text is a private key in PKCS #1 (RSA),
// PKCS #8 (any algorithm) or SEC 1 (EC) form.
// Errors: "invalid private key PEM", "unsupported or invalid private key".
Status ValidateKeyPEM(std::string_view key_pem);

// Whether the private key (as ValidateKeyPEM reads it) is the one whose public half
// the certificate (the first block of its text) carries.
Status KeyMatchesCert(std::string_view cert_pem, std::string_view key_pem);

}  // namespace brenlo::generate
