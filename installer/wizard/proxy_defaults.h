// What the proxy servers listen on when the state holds a zero port or an empty path;
// the install steps complete their records with these and the client files meet them.
// Also which MTProxy variant a value names, read alike by the step and the report.
#pragma once

#include <cstdint>
#include <string_view>

#include "wizard/text.h"

namespace brenlo::wizard {

inline constexpr int64_t kXrayDefaultPublicPort = 8443;
inline constexpr std::string_view kXrayDefaultPath = "/app-tcp";
inline constexpr std::string_view kXrayDefaultH3Path = "/app-h3";
inline constexpr int64_t kTrojanDefaultPublicPort = 9444;
inline constexpr std::string_view kTrojanDefaultPath = "/app-ip";

// "official" (any case, blanks around) is the official container; anything else telemt.
inline bool IsOfficialMTProxy(std::string_view variant) { return LowerAscii(TrimSpace(variant)) == "official"; }

}  // namespace brenlo::wizard
