// The OpenVPN steps' completion of a listener's record, apart from the steps so that
// each rule can be tried on its own.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "generate/certificates.h"
#include "wizard/records.h"

namespace brenlo::install::steps {

// The next client address of the network's first three octets, from .2 to .254 (.1 is
// the server's); "" when the network is not four dotted parts or all are taken.
std::string nextFreeOVPNIP(std::string_view network, std::set<std::string>& used);

// The DNS servers pushed to clients: the server's tunnel address when the node's
// resolver is selected, else 8.8.8.8 and 8.8.4.4.
std::vector<std::string> ovpnDNSPush(std::string_view network, bool resolver_selected);

inline constexpr std::string_view kMadeCA = "CA";
inline constexpr std::string_view kMadeServerCert = "сертификат сервера";
inline constexpr std::string_view kMadeTLSAuth = "ключ tls-auth";

using ClientCertMaker = std::function<Result<generate::CertPair>(std::string_view ca_cert, std::string_view ca_key,
                                                                 std::string_view common_name)>;
using PasswordMaker = std::function<std::string()>;

// Gives users without an address the next free one, without a password a new one,
// and without a client certificate one from the record's CA (when it has both halves;
// a failed issue leaves the user without, silently).
void fillOVPNUserCreds(wizard::OpenVPNConfig& config, const PasswordMaker& make_password,
                       const ClientCertMaker& make_client_cert);

// What a listener lacks to start: a CA (with a new server certificate), a server
// certificate from the CA, a TLS-auth key. Names the generated parts in `made`
// (kMadeCA, kMadeServerCert, kMadeTLSAuth). DH parameters are left to the script.
// Errors: a generator's, or "FIELD: ..." when the CA key needed to sign is missing.
Status completeOVPNPKI(wizard::OpenVPNConfig& config, std::string_view step, std::vector<std::string_view>& made);

// An installation run again on a node (a fresh wizard, the same answers) finds what
// the earlier one generated in the listener's files under `root` (normally "/"): the
// PKI when the record has no CA, each user's address from its CCD file, and the
// client certificate with its key when the CA is the node's. Names what it took in
// `adopted`; true when the PKI came from the node.
bool adoptOVPNNodeFiles(wizard::OpenVPNConfig& config, std::string_view proto, const std::string& root,
                        std::vector<std::string>& adopted);

}  // namespace brenlo::install::steps
