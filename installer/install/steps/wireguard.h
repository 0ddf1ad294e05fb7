// The WireGuard step's completion of its record, apart from the step so that it can
// be tried with any key maker and WAN detection.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "generate/secrets.h"
#include "wizard/records.h"

namespace brenlo::install::steps {

struct WireGuardCompletion {
  wizard::WireGuardConfig config;
  std::vector<std::string> messages;  // info lines for the log, in order
};

using KeyPairMaker = std::function<Result<generate::WGKeys>()>;
using WanDetector = std::function<Result<std::string>()>;

// Fills in what the record lacks: a key pair when it has no private key (the public
// key derived when only that is missing), and the egress interface from the record,
// else `wan_iface`, else detection. Errors: "generate WireGuard keypair: ...",
// "WireGuard: PostUpIface пустой; задайте WAN интерфейс в настройках системы".
Result<WireGuardCompletion> CompleteWireGuard(wizard::WireGuardConfig wg, std::string_view wan_iface,
                                              const KeyPairMaker& make_keys, const WanDetector& detect_wan);

// An installation run again on a node finds the server key an earlier one wrote: a
// record without a private key takes the PrivateKey of /etc/wireguard/IFACE.conf under
// `root` (normally "/"). True when it did.
bool AdoptWireGuardNodeKey(wizard::WireGuardConfig& wg, const std::string& root);

}  // namespace brenlo::install::steps
