// Unpacking the payloads the executable carries (module source archives, the updater
// script, the firewall tool) into the folders where the install steps expect them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/config.h"

namespace brenlo::install {

// The folder under which every payload target lives; tests point it elsewhere.
struct PayloadTargets {
  std::string root = "/tmp";
};

using DiagSink = std::function<void(std::string_view line)>;

// Unpacks every payload that is present. Never fails: problems become diagnostic
// lines ("warning: ...") and the steps that need a missing payload fail themselves.
void PrepareEmbeddedSources(const server::Config& config, const PayloadTargets& targets, const DiagSink& diag);

}  // namespace brenlo::install
