// Unpacking the payloads the executable carries (module source archives, the updater
// script, the firewall tool) into the folders where the install steps expect them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "server/config.h"

namespace brenlo::install {

// The folder under which every payload target lives; tests point it elsewhere.
struct PayloadTargets {
  std::string root = "/tmp";
};

using DiagSink = std::function<void(std::string_view line)>;

// Unpacks every payload that is present. Root runs what lands there, and /tmp is
// shared with every local user: each payload folder is removed and made afresh,
// owned by this process's user with mode 0700, before it is filled, and nothing is
// ever written through a link. The first folder or file that cannot be written so
// ends the unpacking with its error; the install must not go on with it.
Status PrepareEmbeddedSources(const server::Config& config, const PayloadTargets& targets, const DiagSink& diag);

}  // namespace brenlo::install
