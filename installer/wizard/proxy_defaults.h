// What the proxy servers listen on when the state holds a zero port or an empty path;
// the install steps complete their records with these and the client files meet them.
#pragma once

#include <cstdint>
#include <string_view>

namespace brenlo::wizard {

inline constexpr int64_t kXrayDefaultPublicPort = 8443;
inline constexpr std::string_view kXrayDefaultPath = "/app-tcp";
inline constexpr std::string_view kXrayDefaultH3Path = "/app-h3";
inline constexpr int64_t kTrojanDefaultPublicPort = 9444;
inline constexpr std::string_view kTrojanDefaultPath = "/app-ip";

}  // namespace brenlo::wizard
