/*
 * Derives the certificate's name list and its on-node file paths from a registry entry, and maps a
 * DNS provider name to its acme.sh hook.
 */
#include "wizard/certificate.h"

#include <algorithm>

#include "wizard/text.h"

namespace brenlo::wizard {

std::vector<std::string> TLSCertificate::AllNames() const {
  std::vector<std::string> names;
  auto add = [&names](std::string_view raw) {
    std::string name(TrimSpace(raw));
    // A linear search keeps the first-seen order: domain "a.ru" with alt names " a.ru", "" and
    // "b.ru" yields {"a.ru", "b.ru"}.
    if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
    names.push_back(std::move(name));
  };
  add(domain);
  for (const auto& alt : alt_names) add(alt);
  return names;
}

std::pair<std::string, std::string> TLSCertificate::Paths() const {
  // Certbot DNS-01 entries fall through to the installer's folder, keyed by id.
  if (source == "certbot" && challenge != "dns") {
    const std::string dir = "/etc/letsencrypt/live/" + domain;
    return {dir + "/fullchain.pem", dir + "/privkey.pem"};
  }
  const std::string dir = "/etc/brenlo-installer/certs/" + id;
  return {dir + "/fullchain.pem", dir + "/privkey.pem"};
}

std::string DNSHook(std::string_view provider) {
  if (provider == "regru") return "dns_regru";
  if (provider == "route53") return "dns_aws";
  if (provider == "cloudflare") return "dns_cf";
  if (provider == "digitalocean") return "dns_dgon";
  return "";
}

}  // namespace brenlo::wizard
