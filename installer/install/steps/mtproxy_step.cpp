// The MTProxy step: a Fake-TLS MTProto proxy for Telegram clients, either telemt
// (from the module repository) or the official container image.
#include "generate/secrets.h"
#include "install/runtimes.h"
#include "install/step_list.h"
#include "install/steps/mtproxy.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/defaults.h"
#include "wizard/json_codec.h"
#include "wizard/proxy_defaults.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

constexpr int64_t kDefaultPort = 443;
constexpr int64_t kDefaultStatsPort = 8888;
constexpr int64_t kSecretBytes = 16;

Status RequireProxySecret(std::string_view secret) {
  if (secret.size() != 2 * kSecretBytes || !IsHexText(secret)) {
    return FieldError("mtproxy.secret",
                      "must be 32 hexadecimal characters (16 bytes); leave it empty to have one generated");
  }
  return Status::Ok();
}

// The port of the admin front door, as its step reads it.
int64_t FrontDoorPort(const wizard::StateData& s) {
  return s.admin_services.port != 0 ? s.admin_services.port : kDefaultPort;
}

// The Fake-TLS domain and the secret are fixed on the first run and kept in the state
// at once, so the report and every later run show what the server uses.
void CompleteMTProxyRecord(Runner& runner) {
  auto lock = runner.state().WriteLock();
  wizard::MTProxyConfig& mtproxy = runner.state().mtproxy;
  if (mtproxy.tls_domain.empty()) mtproxy.tls_domain = std::string(wizard::kDefaultMTProxyTLSDomain);
  if (wizard::TrimSpace(mtproxy.secret).empty()) mtproxy.secret = generate::HexSecret(kSecretBytes);
}

Result<Json> TelemtData(const wizard::StateData& s) {
  Result<MTProxyPlan> plan = PlanMTProxy(s);
  if (!plan.ok()) return plan.AsError();
  Json data = wizard::ToJson(plan->config);
  data["ListenIP"] = plan->shares_443 ? "127.0.0.1" : "0.0.0.0";
  data["ListenPort"] = plan->shares_443 ? kTelemtLoopbackPort : plan->config.port;
  data["ProxyProtocol"] = plan->shares_443;
  data["OpenFirewall"] = !plan->shares_443;
  return data;
}

Result<Json> OfficialData(const wizard::StateData& s) {
  Result<MTProxyPlan> plan = PlanMTProxy(s);
  if (!plan.ok()) return plan.AsError();
  Json data = wizard::ToJson(plan->config);
  // Without a pinned digest the script refuses the image (unless the operator allows
  // unchecked downloads), so what runs is always what was pinned.
  const std::string digest = PinnedSha256(kMTProxyImage, kMTProxyImageTag, "any");
  data["Image"] = std::string(kMTProxyImage);
  data["ImageDigest"] = digest.empty() ? "" : "sha256:" + digest;
  return data;
}

Status StepMTProxy(Runner& runner) {
  CompleteMTProxyRecord(runner);
  bool official = false;
  {
    auto lock = runner.state().ReadLock();
    official = wizard::IsOfficialMTProxy(runner.state().mtproxy.variant);
  }
  if (official) return RunTemplateWithStateData(runner, "mtproxy", "mtproxy_official", OfficialData);
  return RunTemplateWithStateData(runner, "mtproxy", "mtproxy_telemt", TelemtData);
}

}  // namespace

Result<MTProxyPlan> PlanMTProxy(const wizard::StateData& s) {
  MTProxyPlan plan{s.mtproxy, wizard::IsOfficialMTProxy(s.mtproxy.variant), false};
  wizard::MTProxyConfig& c = plan.config;
  if (c.port == 0) c.port = kDefaultPort;
  if (c.stats_port == 0) c.stats_port = kDefaultStatsPort;
  if (c.workers == 0) c.workers = 1;
  c.secret = std::string(wizard::TrimSpace(c.secret));
  if (Status ok = RequirePort("mtproxy.port", c.port); !ok) return ok.AsError();
  if (Status ok = RequireProxySecret(c.secret); !ok) return ok.AsError();
  if (Status ok = RequireHostName("mtproxy.tls_domain", c.tls_domain); !ok) return ok.AsError();
  if (plan.official) {
    if (Status ok = RequirePort("mtproxy.stats_port", c.stats_port); !ok) return ok.AsError();
    if (c.workers < 1) return FieldError("mtproxy.workers", "must be at least 1");
  }
  const bool front_door = SelectsPanels(s);
  // nginx shares port 443 only when the front door itself is on 443.
  plan.shares_443 = !plan.official && front_door && c.port == kDefaultPort && FrontDoorPort(s) == kDefaultPort;
  // Two programs on one port: the second one would not start, or the two would take
  // turns with each other's clients.
  if (front_door && !plan.shares_443 && c.port == FrontDoorPort(s)) {
    return FieldError("mtproxy.port",
                      "port " + std::to_string(c.port) + " is the admin front door's; choose another MTProxy port" +
                          (plan.official ? " or the telemt variant, which shares port 443 with the front door" : ""));
  }
  return plan;
}

void AddMTProxyStep(StepOperations& operations) { operations["mtproxy"] = StepMTProxy; }

}  // namespace brenlo::install::steps
