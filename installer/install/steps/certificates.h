// Where the TLS services find their certificate, and the template data of the step
// that puts the registry's certificates on the node.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "install/runner.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::install::steps {

// The installer's own certificate store on the node.
inline constexpr std::string_view kCertificateStore = "/etc/brenlo-installer/certs";

// The pinned acme.sh release the DNS-01 branch installs.
inline constexpr std::string_view kAcmeShVersion = "3.1.1";

struct CertificatePaths {
  std::string cert;  // full chain
  std::string key;
};

// The files a service reads for the certificate `id`: an empty id means the only
// entry when the registry holds exactly one; an id without an entry gives empty
// paths. On a replica, ACME entries live in the store, where their bootstrap
// certificate is and where the primary's certificate is copied to. The caller holds
// the state's lock.
CertificatePaths ResolveCert(const wizard::StateData& state, std::string_view id);

// The same under the state's read lock.
CertificatePaths ResolveCert(Runner& runner, std::string_view id);

// A DNS-01 challenge: a provider acme.sh has a hook for, and credential names that can
// be the hook's environment variables. Errors name FIELD.dns_provider or
// FIELD.dns_creds.
Status CheckDNSChallenge(const std::string& field, const std::string& provider,
                         const wizard::Map<std::string>& creds);

// Whether the node is a replica of a cluster (the role, trimmed, in any case).
bool IsReplica(const wizard::StateData& state);

// The data of the certificates script, every value it inserts checked first.
Result<wizard::Json> CertificatesData(const wizard::StateData& state);

}  // namespace brenlo::install::steps
