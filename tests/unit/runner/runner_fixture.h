// A runner wired to temporary destinations, with step operations that record which
// steps ran and fail where a test asks them to.
#pragma once

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "install/runner.h"
#include "unit/engine/log_capture.h"

namespace brenlo::install::testing {

inline constexpr std::int64_t kFixedTime = 1700000000;

// Every step id of the step table, in order.
inline const std::vector<std::string> kAllStepIds = {
    "users",  "harden",  "certificates", "system",         "wireguard", "openvpn_tcp", "openvpn_udp", "certbot",
    "hysteria", "xray",  "stunnel",      "ufw",            "mtproxy",   "dns",         "admin_services", "auth",
    "main",   "wgadmin", "webadmin",     "serveradmin",    "firewall",  "cluster",     "zabbix_proxy", "zabbix"};

struct RunFixture {
  LogCapture capture;
  std::string progress_path = capture.dir / "lib/progress.json";
  std::vector<std::string> ran;  // step ids in the order their operations ran
  std::map<std::string, std::string> failures;  // step id -> error its operation returns

  // Operations for every step id: record the step, then fail when asked to.
  StepOperations Operations() {
    StepOperations operations;
    for (const std::string& id : kAllStepIds) {
      operations[id] = [this, id](Runner&) -> Status {
        ran.push_back(id);
        auto it = failures.find(id);
        if (it != failures.end()) return Error{it->second};
        return Status::Ok();
      };
    }
    return operations;
  }

  RunnerOptions Options() {
    RunnerOptions options;
    options.progress_path = progress_path;
    options.operations = Operations();
    options.clock = [] { return kFixedTime; };
    options.render_only = true;
    return options;
  }

  // One install run; returns the log lines it added to the state.
  std::vector<wizard::LogMessage> Run(RunnerOptions options) {
    const size_t before = capture.state.Snapshot().log_buf.size();
    ran.clear();
    Runner runner(capture.state, &capture.broadcaster, &capture.journal, std::move(options));
    runner.Run();
    const auto log = capture.state.Snapshot().log_buf;
    return {log.begin() + static_cast<long>(before), log.end()};
  }
  std::vector<wizard::LogMessage> Run() { return Run(Options()); }

  void Select(const std::function<void(wizard::StateData&)>& change) {
    auto lock = capture.state.WriteLock();
    change(capture.state);
  }
};

// The log with the elapsed whole seconds replaced by "N", so that lines compare
// without depending on how long a run took.
inline std::vector<wizard::LogMessage> WithoutElapsed(std::vector<wizard::LogMessage> log) {
  static const std::regex seconds(R"((за |\()[0-9]+s)");
  for (auto& m : log) m.text = std::regex_replace(m.text, seconds, "$1Ns");
  return log;
}

inline std::vector<std::string> Ids(const std::vector<InstallStep>& steps) {
  std::vector<std::string> ids;
  for (const auto& s : steps) ids.push_back(s.id);
  return ids;
}

}  // namespace brenlo::install::testing
