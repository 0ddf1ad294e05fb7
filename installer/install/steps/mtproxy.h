// What the MTProxy step makes of the state: the record completed with its defaults,
// the variant, and who answers on the public port when the admin front door (nginx)
// is installed too.
#pragma once

#include <string>

#include "common/result.h"
#include "wizard/state.h"

namespace brenlo::install::steps {

// telemt listens here behind the front door when the two share port 443.
inline constexpr int64_t kTelemtLoopbackPort = 9443;

// The image of the official container, pinned by its digest (the pins file's line
// "telegrammessenger/proxy latest any SHA256").
inline constexpr char kMTProxyImage[] = "telegrammessenger/proxy";
inline constexpr char kMTProxyImageTag[] = "latest";

struct MTProxyPlan {
  wizard::MTProxyConfig config;  // port 443, statistics port 8888, one worker when unset
  bool official = false;         // the official container instead of telemt
  // telemt on 127.0.0.1:9443 with the PROXY protocol: nginx owns port 443 and passes
  // it the connections for the Fake-TLS domain.
  bool shares_443 = false;
};

// The plan for the state; an error, naming the field, for a value the proxy cannot
// use or a plan in which the proxy and the front door would both listen on one port.
Result<MTProxyPlan> PlanMTProxy(const wizard::StateData& state);

}  // namespace brenlo::install::steps
