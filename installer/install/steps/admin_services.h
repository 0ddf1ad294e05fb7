// What the admin front door's step makes of the state: the site's certificate and
// whether the site shares port 443 with MTProxy.
#pragma once

#include <string_view>

#include "common/result.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::install::steps {

// The loopback port of the site while nginx's stream module owns port 443.
inline constexpr int64_t kPanelLocalPort = 18443;

// The admin_services record with its certificate chosen: port 0 read as 443; "reuse"
// or no mode picks a registry certificate (by id, else by domain, else the first) and
// becomes "custom" with that certificate's files; what is still "reuse" or empty
// becomes "self_signed".
wizard::AdminServicesConfig ChooseAdminCertificate(const wizard::StateData& state);

// Whether nginx takes port 443 and passes MTProxy's Fake-TLS domain on to telemt: the
// site is on 443 and telemt (not the official container) wants 443 too.
bool MTProxyOn443(const wizard::StateData& state);

// What every module's script starts from: Domain and Port of the front door, Base
// ("https://HOST:PORT"), the module's loopback Listen address and the panel flags.
// Fails when the admin host is neither a host name nor an IPv4 address.
Result<wizard::Json> ModuleData(const wizard::StateData& state, std::string_view module);

}  // namespace brenlo::install::steps
