// The steps that prepare the bare server: accounts, SSH safety, the system and the
// host firewall.
#include <string>

#include "install/runtimes.h"
#include "install/steps/step_support.h"
#include "install/steps/steps.h"
#include "wizard/json_codec.h"

namespace brenlo::install::steps {
namespace {

using wizard::Json;
using wizard::StateData;

// This MTU is written into the system step's data as route_mtu.
constexpr int kRouteMTU = 1400;
// This shell is given to a user whose shell is left empty.
constexpr char kDefaultShell[] = "/bin/bash";

// sudo skips drop-in files whose name holds a dot: "john.doe" gets "john_2e_doe".
std::string SudoersFile(const std::string& user) {
  std::string out;
  // Only dots are rewritten, and every other character is copied as it stands.
  for (const char c : user) out += c == '.' ? std::string("_2e_") : std::string(1, c);
  return out;
}

// Example: Indexed("users", 2) gives "users[2]", which is the field name errors report.
std::string Indexed(std::string_view list, size_t i) { return std::string(list) + "[" + std::to_string(i) + "]"; }

Status CheckSources(std::string_view list, const wizard::List<std::string>& sources) {
  for (size_t i = 0; i < sources.size(); ++i) {
    // The first invalid entry stops the check. An empty list passes.
    if (Status s = RequireAddressOrNetwork(Indexed(list, i), sources[i]); !s) return s;
  }
  return Status::Ok();
}

Result<Json> UsersData(const StateData& s) {
  Json users = Json::array();
  // Users are checked in order, and the first invalid one fails the whole step with its indexed
  // field.
  for (size_t i = 0; i < s.users.size(); ++i) {
    const wizard::OSUser& user = s.users[i];
    const std::string field = Indexed("users", i);
    if (Status ok = RequireAccountName(field + ".username", user.username); !ok) return ok.AsError();
    // chpasswd reads "name:password" lines: one line, and no colon to be safe.
    if (Status ok = RequireOneLine(field + ".password", user.password); !ok) return ok.AsError();
    if (user.password.find(':') != std::string::npos) {
      return FieldError(field + ".password", "holds a colon, which chpasswd cannot take");
    }
    if (Status ok = RequireOneLine(field + ".ssh_key", user.ssh_key); !ok) return ok.AsError();
    if (Status ok = RequireOneLine(field + ".shell", user.shell); !ok) return ok.AsError();
    // The JSON form comes from the user record, then fields are set over it: the SSH key always,
    // the default shell when none is given, and the sudoers drop-in name.
    Json entry = wizard::ToJson(user);
    entry["ssh_key"] = user.ssh_key;  // left out of the JSON form when empty
    if (user.shell.empty()) entry["shell"] = kDefaultShell;
    entry["sudoers_file"] = SudoersFile(user.username);
    users.push_back(std::move(entry));
  }
  return Json{{"users", std::move(users)}};
}

Result<Json> HardenData(const StateData& s) {
  if (Status ok = CheckSources("ufw.ssh_allowed", s.ufw.ssh_allowed); !ok) return ok.AsError();
  return wizard::ToJson(s.ufw);
}

Result<Json> SystemData(const StateData& s) {
  const wizard::SystemConfig& sys = s.system;
  // An empty hostname is skipped, and the hostname is not trimmed before the check.
  if (!sys.hostname.empty()) {
    if (Status ok = RequireHostName("system.hostname", sys.hostname); !ok) return ok.AsError();
  }
  if (Status ok = RequireOneLine("system.timezone", sys.timezone); !ok) return ok.AsError();
  // The netplan fields are checked only when netplan is enabled; otherwise they pass through
  // unchecked in the JSON form.
  if (sys.netplan_enabled) {
    if (Status ok = RequireInterfaceName("system.netplan_iface", sys.netplan_iface); !ok) return ok.AsError();
    if (Status ok = RequireAddressOrNetwork("system.netplan_address", sys.netplan_address); !ok) return ok.AsError();
    if (Status ok = RequireAddressOrNetwork("system.netplan_gateway", sys.netplan_gateway); !ok) return ok.AsError();
    if (Status ok = CheckSources("system.netplan_dns", sys.netplan_dns); !ok) return ok.AsError();
  }
  Json data = wizard::ToJson(sys);
  // disable_ipv6 is taken from the ufw section, not from the system section.
  data["disable_ipv6"] = s.ufw.disable_ipv6;
  data["route_mtu"] = kRouteMTU;
  return data;
}

Result<Json> UFWData(const StateData& s) {
  if (Status ok = CheckSources("ufw.ssh_allowed", s.ufw.ssh_allowed); !ok) return ok.AsError();
  const auto& vpn = s.vpn_components;
  Json networks = Json::array();
  // Only the enabled OpenVPN protocols contribute a client network, each with its own fallback
  // when the state leaves it blank.
  if (vpn.openvpn_tcp) networks.push_back(OpenVPNClientNetwork(s.openvpn_tcp, kOpenVPNTCPFallback).String());
  if (vpn.openvpn_udp) networks.push_back(OpenVPNClientNetwork(s.openvpn_udp, kOpenVPNUDPFallback).String());
  Json data = Json::object();
  data["ufw"] = wizard::ToJson(s.ufw);
  data["openvpn_networks"] = std::move(networks);
  // MSS clamping is on whenever any WireGuard or OpenVPN server is installed.
  data["mss_clamp"] = vpn.wireguard || vpn.openvpn_tcp || vpn.openvpn_udp;
  data["installer_port"] = s.installer_port;
  return data;
}

// Lays out the runtimes an offline build carries first; neither outcome stops the step.
Status StepSystem(Runner& runner) {
  Result<int> laid = MaterializeEmbeddedRuntimes();
  // A failure is only logged as a warning. A count of zero logs nothing, and the system step runs
  // in every case.
  if (!laid.ok()) {
    runner.log("warn", "system",
               "не удалось выложить вшитые runtime: " + laid.error() + " — установка продолжится, беря их из репозитория");
  } else if (*laid > 0) {
    runner.log("info", "system", "Выложены вшитые runtime: " + std::to_string(*laid) + " файлов (offline-сборка)");
  }
  return RunWithStateData(runner, "system", SystemData);
}

}  // namespace

IPNetwork OpenVPNClientNetwork(const wizard::OpenVPNConfig& config, std::string_view fallback) {
  // The fallback is passed through for a configuration whose network or mask is unusable.
  return ClientNetwork(config.network, config.netmask, fallback);
}

void AddBaseSteps(StepOperations& operations) {
  // Each step is a thin wrapper that hands its data builder to RunWithStateData under the same id.
  operations["users"] = [](Runner& r) { return RunWithStateData(r, "users", UsersData); };
  operations["harden"] = [](Runner& r) { return RunWithStateData(r, "harden", HardenData); };
  operations["system"] = StepSystem;
  operations["ufw"] = [](Runner& r) { return RunWithStateData(r, "ufw", UFWData); };
}

}  // namespace brenlo::install::steps
