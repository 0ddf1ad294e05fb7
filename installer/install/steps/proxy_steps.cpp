// The TLS proxies: Hysteria 2, Xray (VLESS and Trojan instances, with the TUIC server
// for layer-3 uplinks) and the stunnel front of OpenVPN. Each resolves its
// certificate, completes its record and runs its script.
#include <string>

#include "generate/secrets.h"
#include "install/steps/certificates.h"
#include "install/steps/proxies.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/json_codec.h"
#include "wizard/proxy_defaults.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

constexpr int64_t kStunnelDefaultPort = 4433;
constexpr int64_t kOpenVPNTCPDefaultPort = 3344;
constexpr int64_t kTuicPasswordLength = 20;

// A proxy that anyone could use is not installed: its credential must be set.
Status RequireSecret(std::string_view field, std::string_view value) {
  if (value.empty()) return FieldError(field, "is empty; generate it on the wizard's VPN screen");
  return Status::Ok();
}

void AddCertificate(Json& data, const CertificatePaths& paths) {
  data["CertPath"] = paths.cert;
  data["KeyPath"] = paths.key;
}

Result<Json> HysteriaData(const wizard::StateData& s) {
  wizard::HysteriaConfig hysteria = s.hysteria;
  if (hysteria.listen.empty()) hysteria.listen = ":443";
  if (Status ok = RequireSecret("hysteria.auth_password", hysteria.auth_password); !ok) return ok.AsError();
  if (!hysteria.obfs_type.empty()) {
    if (Status ok = RequireSecret("hysteria.obfs_password", hysteria.obfs_password); !ok) return ok.AsError();
  }
  Json data = wizard::ToJson(hysteria);
  AddCertificate(data, ResolveCert(s, hysteria.cert_id));
  return data;
}

Result<Json> XrayData(const wizard::StateData& s) {
  const XrayPlan plan = PlanXray(s);
  if (plan.enable_vless) {
    if (Status ok = RequirePort("xray.public_port", plan.xray.public_port, 3); !ok) return ok.AsError();
    if (Status ok = RequireSecret("xray.client_uuid", plan.xray.client_uuid); !ok) return ok.AsError();
  }
  if (plan.enable_trojan) {
    if (Status ok = RequirePort("trojan.public_port", plan.trojan.public_port); !ok) return ok.AsError();
    if (Status ok = RequireSecret("trojan.password", plan.trojan.password); !ok) return ok.AsError();
  }
  Json data{{"Xray", wizard::ToJson(plan.xray)},
            {"Trojan", wizard::ToJson(plan.trojan)},
            {"EnableVLESS", plan.enable_vless},
            {"EnableTrojan", plan.enable_trojan}};
  AddCertificate(data, ResolveCert(s, plan.cert_id));
  return data;
}

Result<Json> StunnelData(const wizard::StateData& s) {
  const wizard::StunnelConfig& stunnel = s.stunnel;
  const int64_t accept = stunnel.accept_port != 0 ? stunnel.accept_port : kStunnelDefaultPort;
  // Without a port of its own the front forwards to the OpenVPN TCP listener.
  int64_t connect = stunnel.connect_port;
  if (connect == 0) connect = s.openvpn_tcp.port != 0 ? s.openvpn_tcp.port : kOpenVPNTCPDefaultPort;
  if (Status ok = RequirePort("stunnel.accept_port", accept); !ok) return ok.AsError();
  if (Status ok = RequirePort("stunnel.connect_port", connect); !ok) return ok.AsError();
  Json data = wizard::ToJson(stunnel);
  data["AcceptPort"] = accept;
  data["ConnectPort"] = connect;
  AddCertificate(data, ResolveCert(s, stunnel.cert_id));
  return data;
}

Status StepHysteria(Runner& runner) { return RunWithStateData(runner, "hysteria", HysteriaData); }

// The TUIC credentials are generated once and kept in the state at once, so that
// later runs, the report and the tunnel bundle see the same ones even when the
// script fails.
void CompleteTuicCredentials(Runner& runner) {
  auto lock = runner.state().WriteLock();
  wizard::XrayConfig& xray = runner.state().xray;
  if (xray.tuic_uuid.empty()) xray.tuic_uuid = generate::UUID();
  if (xray.tuic_password.empty()) xray.tuic_password = generate::Password(kTuicPasswordLength);
}

Status StepXray(Runner& runner) {
  CompleteTuicCredentials(runner);
  return RunWithStateData(runner, "xray", XrayData);
}

Status StepStunnel(Runner& runner) { return RunWithStateData(runner, "stunnel", StunnelData); }

}  // namespace

XrayPlan PlanXray(const wizard::StateData& s) {
  XrayPlan plan{s.xray, s.trojan, s.vpn_components.xray, s.vpn_components.trojan, s.xray.cert_id};
  wizard::XrayConfig& xray = plan.xray;
  if (xray.public_host.empty()) xray.public_host = s.system.domain;
  if (xray.public_port == 0) xray.public_port = wizard::kXrayDefaultPublicPort;
  if (xray.path.empty()) xray.path = wizard::kXrayDefaultPath;
  if (xray.h3_path.empty()) xray.h3_path = wizard::kXrayDefaultH3Path;
  wizard::TrojanConfig& trojan = plan.trojan;
  if (trojan.public_host.empty()) trojan.public_host = s.system.domain;
  if (trojan.public_port == 0) trojan.public_port = wizard::kTrojanDefaultPublicPort;
  if (trojan.transport.empty()) trojan.transport = "tcp";
  if (trojan.path.empty()) trojan.path = wizard::kTrojanDefaultPath;
  // One certificate serves both instances and the TUIC server.
  if (!plan.enable_vless && plan.enable_trojan) plan.cert_id = s.trojan.cert_id;
  return plan;
}

void AddProxySteps(StepOperations& operations) {
  operations["hysteria"] = StepHysteria;
  operations["xray"] = StepXray;
  operations["stunnel"] = StepStunnel;
}

}  // namespace brenlo::install::steps
