// The certificate registry turned into files on the node (the certificates step), the
// certbot step for the nginx plugin, and where the TLS services find their files.
#include <string>
#include <utility>
#include <vector>

#include "common/host_names.h"
#include "install/runtimes.h"
#include "install/steps/certificates.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/certificate.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;
using wizard::TLSCertificate;

bool IsAcme(const TLSCertificate& cert) { return cert.source == "certbot"; }

std::string StoreDir(const TLSCertificate& cert) { return std::string(kCertificateStore) + "/" + cert.id; }

// Which branch of the script the entry takes.
std::string Branch(const TLSCertificate& cert, bool replica) {
  // The checks run in a fixed order, so any non-"certbot" source is "stored" even on a replica,
  // and a replica ACME entry is "replica" whatever its challenge; for example, certbot with
  // challenge "dns" on a primary gives "acme", and with any other challenge gives "http".
  if (!IsAcme(cert)) return "stored";
  if (replica) return "replica";
  return cert.challenge == "dns" ? "acme" : "http";
}

// "DNS:a,DNS:b" for the self-signed fallback.
std::string SubjectAltNames(const std::vector<std::string>& names) {
  std::string out;
  // For {"a.example", "b.example"} this gives "DNS:a.example,DNS:b.example"; an empty list gives
  // an empty string.
  for (const std::string& name : names) out += (out.empty() ? "DNS:" : ",DNS:") + name;
  return out;
}

// The checks run in order and the first failure is returned: a name must exist, every name must be
// a host name, a wildcard needs DNS-01, and an email is required unless the challenge is DNS-01.
Status CheckAcmeEntry(const std::string& field, const TLSCertificate& cert, const std::vector<std::string>& names) {
  if (names.empty()) return FieldError(field + ".domain", "is empty; a Let's Encrypt certificate needs a name");
  if (!IsHostName(cert.domain)) return FieldError(field + ".domain", "is not a host name");
  for (const std::string& name : names) {
    if (!IsHostName(name)) return FieldError(field + ".alt_names", "\"" + name + "\" is not a host name");
  }
  if (cert.challenge != "dns" && cert.domain.starts_with("*")) {
    return FieldError(field + ".domain", "a wildcard name needs the DNS-01 challenge");
  }
  // An empty email passes only for DNS-01; CertificateEntry then fills in "admin@" plus the
  // domain.
  if (Status s = RequireEmailAddress(field + ".email", cert.email, /*may_be_empty=*/cert.challenge == "dns"); !s) {
    return s;
  }
  if (cert.challenge != "dns") return Status::Ok();
  return CheckDNSChallenge(field, cert.dns_provider, cert.dns_creds);
}

// Text that is only whitespace counts as empty; the PEM contents are not parsed here.
Status CheckStoredEntry(const std::string& field, const TLSCertificate& cert) {
  if (wizard::TrimSpace(cert.cert_pem).empty()) return FieldError(field + ".cert_pem", "is empty");
  if (wizard::TrimSpace(cert.key_pem).empty()) return FieldError(field + ".key_pem", "is empty");
  return Status::Ok();
}

// Every error path is prefixed with the entry's position, such as "certificates[2].domain", so the
// operator can find the record that failed.
Result<Json> CertificateEntry(size_t index, const TLSCertificate& cert, bool replica) {
  const std::string field = "certificates[" + std::to_string(index) + "]";
  if (Status s = RequireFileName(field + ".id", cert.id); !s) return s.AsError();
  if (Status s = RequireOneLine(field + ".name", cert.name); !s) return s.AsError();
  if (Status s = RequireOneLine(field + ".source", cert.source); !s) return s.AsError();
  const std::vector<std::string> names = cert.AllNames();
  const Status checked = IsAcme(cert) ? CheckAcmeEntry(field, cert, names) : CheckStoredEntry(field, cert);
  if (!checked) return checked.AsError();

  // Each entry carries the keys of every branch, whichever branch it takes.
  Json entry{{"branch", Branch(cert, replica)},
             {"title", "Сертификат: " + cert.name + " (" + cert.source + ")"},
             {"dir", StoreDir(cert)},
             {"domain", cert.domain},
             {"names", names},
             {"san", SubjectAltNames(names)},
             {"cert_pem", cert.cert_pem},
             {"key_pem", cert.key_pem}};
  entry["email"] = cert.email.empty() && IsAcme(cert) ? "admin@" + cert.domain : cert.email;
  entry["hook"] = wizard::DNSHook(cert.dns_provider);
  entry["issue_line"] = "Выпуск Let's Encrypt через DNS-01 (" + cert.dns_provider + ") для " + cert.domain;
  Json creds = Json::array();
  for (const auto& [name, value] : cert.dns_creds) creds.push_back(Json{{"name", name}, {"value", value}});
  entry["creds"] = std::move(creds);  // the map keeps its keys in ascending order
  return entry;
}

// The certbot step drives certbot's nginx plugin for the domains of the `certbot`
// record; every domain is checked as a host name first.
Result<Json> CertbotData(const wizard::StateData& s) {
  const wizard::CertbotConfig& certbot = s.certbot;
  // The first domain that is not a host name stops the step, and the error names its index.
  for (size_t i = 0; i < certbot.domains.size(); ++i) {
    if (!IsHostName(certbot.domains[i])) {
      return FieldError("certbot.domains[" + std::to_string(i) + "]", "is not a host name");
    }
  }
  if (Status ok = RequireEmailAddress("certbot.email", certbot.email, /*may_be_empty=*/true); !ok) {
    return ok.AsError();
  }
  return wizard::ToJson(certbot);
}

Status StepCertificates(Runner& runner) {
  return RunWithStateData(runner, "certificates", [](const wizard::StateData& s) { return CertificatesData(s); });
}

Status StepCertbot(Runner& runner) { return RunWithStateData(runner, "certbot", CertbotData); }

}  // namespace

// A provider counts as supported exactly when DNSHook returns a non-empty hook; only credential
// names are checked, not their values.
Status CheckDNSChallenge(const std::string& field, const std::string& provider,
                         const wizard::Map<std::string>& creds) {
  if (wizard::DNSHook(provider).empty()) {
    return FieldError(field + ".dns_provider",
                      "\"" + provider + "\" is not a supported DNS provider (regru, route53, cloudflare, digitalocean)");
  }
  for (const auto& [name, value] : creds) {
    // The names become environment variables of the acme.sh hook.
    if (Status s = RequireShellIdentifier(field + ".dns_creds", name); !s) return s;
  }
  return Status::Ok();
}

bool IsReplica(const wizard::StateData& state) {
  // A role of " Replica " still matches, because the text is trimmed and lowered first.
  return wizard::LowerAscii(wizard::TrimSpace(state.cluster.role)) == "replica";
}

CertificatePaths ResolveCert(const wizard::StateData& state, std::string_view id) {
  const TLSCertificate* found = nullptr;
  // An empty id selects the sole entry only when there is exactly one; with two or more entries,
  // an empty id matches only an entry whose own id is empty.
  if (id.empty() && state.certificates.size() == 1) {
    found = &state.certificates.front();
  } else {
    for (const TLSCertificate& cert : state.certificates) {
      if (cert.id == id) {
        found = &cert;
        break;
      }
    }
  }
  // An unknown id gives empty cert and key paths rather than an error.
  if (found == nullptr) return {};
  // On a replica an ACME certificate is read from the installer's store, not from the paths the
  // entry reports.
  if (IsAcme(*found) && IsReplica(state)) {
    const std::string dir = StoreDir(*found);
    return {dir + "/fullchain.pem", dir + "/privkey.pem"};
  }
  auto [cert, key] = found->Paths();
  return {std::move(cert), std::move(key)};
}

CertificatePaths ResolveCert(Runner& runner, std::string_view id) {
  // The read lock is held for the whole lookup, and the paths come back as strings of their own.
  auto lock = runner.state().ReadLock();
  return ResolveCert(static_cast<const wizard::StateData&>(runner.state()), id);
}

Result<Json> CertificatesData(const wizard::StateData& state) {
  const bool replica = IsReplica(state);
  Json certs = Json::array();
  // One invalid entry fails the whole step, so the script never gets a partial list.
  for (size_t i = 0; i < state.certificates.size(); ++i) {
    Result<Json> entry = CertificateEntry(i, state.certificates[i], replica);
    if (!entry.ok()) return entry.AsError();
    certs.push_back(std::move(*entry));
  }
  return Json{{"Certs", std::move(certs)},
              {"BaseDir", std::string(kCertificateStore)},
              {"CertReplica", replica},
              {"AcmeVersion", std::string(kAcmeShVersion)},
              {"AcmeSums", ToolSums("acme.sh", kAcmeShVersion)}};
}

// These keys are the step names that map to the two step functions.
void AddCertificateSteps(StepOperations& operations) {
  operations["certificates"] = StepCertificates;
  operations["certbot"] = StepCertbot;
}

}  // namespace brenlo::install::steps
