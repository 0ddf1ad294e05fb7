// The installer's own X.509 material: its CA and the server certificate it issues,
// in the PEM forms they are stored in.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "generate/x509_tools.h"
#include "server/net_addr.h"

namespace brenlo::server {

using generate::PKeyPtr;
using generate::X509Ptr;

inline constexpr std::string_view kCertOrganization = "Brenlo Installer";
inline constexpr std::string_view kCACommonName = "Brenlo Installer CA";
inline constexpr int kCAValidityDays = 3650;
inline constexpr int kServerCertValidityDays = 365;

struct CertAndKey {
  X509Ptr cert;
  PKeyPtr key;
};

// A new self-signed CA with a new ECDSA P-256 key.
Result<CertAndKey> IssueCA();

// A new server certificate for the IP (plus 127.0.0.1 unless it is that address, and
// the DNS name localhost) with a new ECDSA P-256 key, signed by the CA.
Result<CertAndKey> IssueServerCert(const IPAddress& ip, X509* ca_cert, EVP_PKEY* ca_key);

using generate::CertPEM;
// The key as one "EC PRIVATE KEY" block (SEC 1).
Result<std::string> ECKeyPEM(EVP_PKEY* key);

// The first PEM block of the text, whatever its label, decoded as a certificate.
Result<X509Ptr> FirstBlockAsCert(std::string_view pem);
// The first PEM block of the text, whatever its label, decoded as a SEC 1 EC key.
Result<PKeyPtr> FirstBlockAsECKey(std::string_view pem);

// Whether the stored server certificate and key may serve again: they parse and
// match, the certificate is valid for more than 7 days after `now`, and it names
// the IP. The error text gives the reason when not.
Status CheckServerPair(std::string_view cert_pem, std::string_view key_pem, const IPAddress& ip,
                       std::time_t now);

}  // namespace brenlo::server
