// What the Xray step makes of the state: the records completed with their defaults,
// which instances run and which certificate they share.
#pragma once

#include <string>

#include "wizard/state.h"

namespace brenlo::install::steps {

struct XrayPlan {
  wizard::XrayConfig xray;      // host from system.domain, port 8443, paths /app-tcp and /app-h3
  wizard::TrojanConfig trojan;  // host from system.domain, port 9444, transport tcp, path /app-ip
  bool enable_vless = false;
  bool enable_trojan = false;
  std::string cert_id;  // xray.cert_id, or trojan.cert_id when only Trojan runs
};

XrayPlan PlanXray(const wizard::StateData& state);

}  // namespace brenlo::install::steps
