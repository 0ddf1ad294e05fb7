// The fresh wizard state: every default, including three randomly chosen private
// subnets for the VPN servers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"
#include "generate/random.h"
#include "wizard/state.h"

namespace brenlo::wizard {

// The site whose TLS handshake MTProxy's fake-TLS mode imitates by default.
inline constexpr std::string_view kDefaultMTProxyTLSDomain = "www.google.com";

struct VPNSubnets {
  std::string wireguard_cidr;       // host form, e.g. "172.23.141.1/24"
  std::string openvpn_tcp_network;  // network form, e.g. "172.19.4.0"
  std::string openvpn_udp_network;
};

// The fixed subnets used when the random source fails.
VPNSubnets FallbackVPNSubnets();

// Three pairwise different 172.16-31.x.0/24 subnets, or the fallback subnets when the
// random source fails or no new candidate turns up within 64 attempts.
VPNSubnets ChooseVPNSubnets(const generate::RandomReader& random = generate::ReadRandom);

// Sets current_step to "profile" and applies every default over the data.
void ApplyDefaults(StateData& data, const VPNSubnets& subnets);

// A fresh record: defaults with newly chosen subnets.
StateData FreshStateData(const generate::RandomReader& random = generate::ReadRandom);
std::unique_ptr<State> NewState(const generate::RandomReader& random = generate::ReadRandom);

}  // namespace brenlo::wizard
