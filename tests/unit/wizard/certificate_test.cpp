/*
 * Checks the certificate helpers of the wizard state. AllNames builds a trimmed list of names with
 * empty and repeated entries removed. Paths chooses between the certbot live directory and the
 * installer's own per-id directory. DNSHook maps a provider name to a hook name by exact lookup.
 * FindCert returns a copy of the first certificate whose id matches exactly.
 */
#include <gtest/gtest.h>

#include "wizard/certificate.h"
#include "wizard/state.h"

namespace brenlo::wizard {
namespace {

TEST(TLSCertificate, AllNamesTrimsDropsEmptyAndRepeats) {
  TLSCertificate cert;
  cert.domain = "  vpn.example.com \t";
  cert.alt_names = {"vpn.example.com", "", "203.0.113.7", " 203.0.113.7"};
  EXPECT_EQ(cert.AllNames(), (std::vector<std::string>{"vpn.example.com", "203.0.113.7"}));
}

TEST(TLSCertificate, AllNamesMayBeEmpty) {
  TLSCertificate cert;
  cert.domain = "   ";
  cert.alt_names = {"", " "};
  // When every name is blank or empty the result is an empty list, not a list holding one empty
  // string.
  EXPECT_TRUE(cert.AllNames().empty());
}

TEST(TLSCertificate, PathsFollowSourceAndChallenge) {
  struct Case {
    std::string source, challenge, want_cert, want_key;
  };
  // Only source "certbot" with an empty or "http" challenge uses the letsencrypt live directory,
  // keyed by domain. Every other case uses the installer directory, keyed by id "cert-42".
  const std::vector<Case> cases = {
      {"certbot", "", "/etc/letsencrypt/live/a.example/fullchain.pem", "/etc/letsencrypt/live/a.example/privkey.pem"},
      {"certbot", "http", "/etc/letsencrypt/live/a.example/fullchain.pem",
       "/etc/letsencrypt/live/a.example/privkey.pem"},
      {"certbot", "dns", "/etc/brenlo-installer/certs/cert-42/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-42/privkey.pem"},
      // The comparison is exact: a differently cased source is not certbot.
      {"Certbot", "", "/etc/brenlo-installer/certs/cert-42/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-42/privkey.pem"},
      {"self_signed", "", "/etc/brenlo-installer/certs/cert-42/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-42/privkey.pem"},
      {"upload", "", "/etc/brenlo-installer/certs/cert-42/fullchain.pem",
       "/etc/brenlo-installer/certs/cert-42/privkey.pem"},
  };
  for (const auto& c : cases) {
    TLSCertificate cert;
    cert.id = "cert-42";
    cert.domain = "a.example";
    cert.source = c.source;
    cert.challenge = c.challenge;
    // Paths returns the certificate path and the key path as a pair, which is unpacked here.
    const auto [cert_path, key_path] = cert.Paths();
    EXPECT_EQ(cert_path, c.want_cert) << c.source << "/" << c.challenge;
    EXPECT_EQ(key_path, c.want_key) << c.source << "/" << c.challenge;
  }
}

TEST(TLSCertificate, DNSHookTable) {
  EXPECT_EQ(DNSHook("regru"), "dns_regru");
  EXPECT_EQ(DNSHook("route53"), "dns_aws");
  EXPECT_EQ(DNSHook("cloudflare"), "dns_cf");
  EXPECT_EQ(DNSHook("digitalocean"), "dns_dgon");
  // The lookup is case-sensitive, and unknown or empty provider names give an empty hook instead
  // of an error.
  EXPECT_EQ(DNSHook("Cloudflare"), "");
  EXPECT_EQ(DNSHook(""), "");
  EXPECT_EQ(DNSHook("gandi"), "");
}

TEST(TLSCertificate, FindCertReturnsFirstExactMatchAsCopy) {
  StateData state;
  TLSCertificate a;
  a.id = "cert-1";
  a.name = "first";
  TLSCertificate b = a;
  b.name = "duplicate id";
  TLSCertificate c;
  c.id = "cert-10";
  state.certificates = {a, b, c};

  auto found = state.FindCert("cert-1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, "first");
  // Changing the returned value leaves certificates[0] untouched, which shows FindCert hands back
  // a copy and not a reference into the list.
  found->name = "changed";
  EXPECT_EQ(state.certificates[0].name, "first");

  // An id that is only a prefix, or one that differs only in letter case, finds nothing.
  EXPECT_FALSE(state.FindCert("cert-").has_value());
  EXPECT_FALSE(state.FindCert("CERT-1").has_value());
}

}  // namespace
}  // namespace brenlo::wizard
