// The DNS resolver (dnscrypt-proxy) and the Zabbix agent and proxy. The Zabbix
// settings are written one "KEY=VALUE" line each, so every value must stand on one
// line: a line break would start a key of its own (AllowKey=system.run[*]).
#include "install/runtimes.h"
#include "install/step_list.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/json_codec.h"
#include "wizard/text.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;

constexpr char kLocalZabbixServer[] = "127.0.0.1";

Status RequireLines(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [field, value] : fields) {
    if (Status ok = RequireOneLine(field, value); !ok) return ok;
  }
  return Status::Ok();
}

// A pre-shared key as Zabbix reads it from its file: hexadecimal, at least 32 digits.
Status RequirePSK(std::string_view field, std::string_view key) {
  if (key.size() < 32 || key.size() > 512 || !IsHexText(key)) {
    return FieldError(field, "must be 32 to 512 hexadecimal characters (openssl rand -hex 32 makes one)");
  }
  return Status::Ok();
}

// "UBUNTU=SHA256 ..." of the Zabbix release packages the operator pinned, one per
// Ubuntu version ("zabbix-release 24.04 any SHA256").
std::string ZabbixReleaseSums() {
  std::string out;
  for (const Pin& pin : PinnedSums()) {
    if (pin.id == "zabbix-release" && pin.arch == "any") out += (out.empty() ? "" : " ") + pin.version + "=" + pin.sha256;
  }
  return out;
}

// The host part of "host[:port]", as the agent's Server= takes it.
std::string HostPart(std::string_view server_active) {
  return std::string(server_active.substr(0, server_active.find(':')));
}

Result<Json> ZabbixData(const wizard::StateData& s) {
  wizard::ZabbixConfig zabbix = s.zabbix;
  zabbix.variant = IsClassicZabbixAgent(zabbix.variant) ? "agent" : "agent2";
  if (s.components.zabbix_proxy) zabbix.server_active = kLocalZabbixServer;
  if (Status ok = RequireLines({{"zabbix.hostname", zabbix.hostname},
                                {"zabbix.server_active", zabbix.server_active},
                                {"zabbix.psk_identity", zabbix.psk_identity}});
      !ok) {
    return ok.AsError();
  }
  if (zabbix.psk_enabled) {
    if (Status ok = RequirePSK("zabbix.psk_key", zabbix.psk_key); !ok) return ok.AsError();
  }
  Json data = wizard::ToJson(zabbix);
  data["ProxyLocal"] = s.components.zabbix_proxy;
  data["Server"] = HostPart(zabbix.server_active);
  data["ZabbixReleaseSums"] = ZabbixReleaseSums();
  return data;
}

Result<Json> ZabbixProxyData(const wizard::StateData& s) {
  wizard::ZabbixProxyConfig proxy = s.zabbix_proxy;
  if (wizard::TrimSpace(proxy.mode).empty()) proxy.mode = "active";
  if (wizard::TrimSpace(proxy.hostname).empty()) proxy.hostname = "zabbix-proxy";
  if (Status ok = RequireLines({{"zabbix_proxy.hostname", proxy.hostname},
                                {"zabbix_proxy.server", proxy.server},
                                {"zabbix_proxy.mode", proxy.mode},
                                {"zabbix_proxy.psk_identity", proxy.psk_identity}});
      !ok) {
    return ok.AsError();
  }
  if (proxy.psk_enabled) {
    if (Status ok = RequirePSK("zabbix_proxy.psk_key", proxy.psk_key); !ok) return ok.AsError();
  }
  Json data = wizard::ToJson(proxy);
  data["Passive"] = wizard::LowerAscii(wizard::TrimSpace(proxy.mode)) == "passive";
  data["ZabbixReleaseSums"] = ZabbixReleaseSums();
  return data;
}

}  // namespace

void AddMonitoringSteps(StepOperations& operations) {
  operations["dns"] = [](Runner& r) { return r.runScript("dns", Json::object()); };
  operations["zabbix"] = [](Runner& r) { return RunWithStateData(r, "zabbix", ZabbixData); };
  operations["zabbix_proxy"] = [](Runner& r) { return RunWithStateData(r, "zabbix_proxy", ZabbixProxyData); };
}

}  // namespace brenlo::install::steps
