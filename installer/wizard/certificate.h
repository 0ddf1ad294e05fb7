// One entry of the certificate registry: where the certificate comes from, the names
// it is issued for and where it lives on the node.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "wizard/json_codec.h"

namespace brenlo::wizard {

struct TLSCertificate {
  std::string id;      // "cert-" + creation time in nanoseconds
  std::string name;    // label shown to the operator
  std::string source;  // "self_signed", "upload" or "certbot"
  std::string domain;  // main name: a DNS name or an IP address
  List<std::string> alt_names;
  std::string email;  // Let's Encrypt account (certbot only)
  std::string cert_pem;
  std::string key_pem;
  std::string not_after;    // YYYY-MM-DD
  std::string fingerprint;  // first 16 hex digits of the SHA-256 fingerprint
  std::string challenge;    // certbot only: "http" or "dns"
  std::string dns_provider;
  Map<std::string> dns_creds;  // environment variable name -> value for the acme.sh hook

  static constexpr auto JsonFields() {
    using R = TLSCertificate;
    return std::tuple{Field("id", &R::id),
                      Field("name", &R::name),
                      Field("source", &R::source),
                      Field("domain", &R::domain),
                      Field("alt_names", &R::alt_names, kOmitEmpty),
                      Field("email", &R::email, kOmitEmpty),
                      Field("cert_pem", &R::cert_pem, kOmitEmpty),
                      Field("key_pem", &R::key_pem, kOmitEmpty),
                      Field("not_after", &R::not_after, kOmitEmpty),
                      Field("fingerprint", &R::fingerprint, kOmitEmpty),
                      Field("challenge", &R::challenge, kOmitEmpty),
                      Field("dns_provider", &R::dns_provider, kOmitEmpty),
                      Field("dns_creds", &R::dns_creds, kOmitEmpty)};
  }

  // The domain followed by the alternative names, trimmed, without empty ones and
  // without repeats (the first occurrence keeps its place). May be empty.
  std::vector<std::string> AllNames() const;

  // Certificate path and key path on the node: certbot's own layout for HTTP-01
  // entries, the installer's folder for everything else.
  std::pair<std::string, std::string> Paths() const;
};

// The acme.sh DNS hook for a provider name, or "" when the provider is not supported.
// The match is exact and case-sensitive.
std::string DNSHook(std::string_view provider);

}  // namespace brenlo::wizard
