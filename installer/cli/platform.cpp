// The real platform of the start-up: this machine's environment and systemd, the
// payloads compiled into the executable and the wizard server.
#include <cstdlib>

#include "cli/banner.h"
#include "cli/startup.h"
#include "common/embedded.h"
#include "server/server.h"

namespace brenlo::cli {
namespace {

// Every payload the executable carries; the unpacking skips the empty ones.
void FillPayloads(server::Config& config) {
  config.wg_admin_source = embedded::ModuleArchive("wg-admin");
  config.web_admin_source = embedded::ModuleArchive("web-admin");
  config.server_admin_source = embedded::ModuleArchive("server-admin");
  config.fw_admin_source = embedded::ModuleArchive("firewall-sync-admin");
  config.main_admin_source = embedded::ModuleArchive("main-admin");
  config.brenlo_auth_source = embedded::ModuleArchive("brenlo-auth");
  config.common_source = embedded::ModuleArchive("brenlo-common");
  config.cluster_agent_source = embedded::ModuleArchive("cluster-agent");
  config.updater_script = embedded::UpdaterScript();
  config.firewall_source = embedded::FirewallSource();
}

}  // namespace

Platform RealPlatform() {
  Platform p;
  p.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  p.setenv = [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); };
  p.can_detach = [] { return CanDetach(); };
  p.unit_active = [] { return UnitActive(); };
  p.detach = [](const DetachRequest& request) { return Detach(request); };
  p.local_ipv4s = [] { return LocalIPv4s(); };
  p.component = [](const std::vector<std::string>&) -> Status {
    return Error{"the component subcommand is not available in this build yet"};
  };
  p.headless = [](const HeadlessRequest&) -> Status {
    return Error{"the headless install from an answers file is not available in this build yet"};
  };
  p.web_root = []() -> Result<FileTree> { return embedded::WebRoot(); };
  p.payloads = FillPayloads;
  p.new_server = [](server::Config config) -> Result<std::function<Status()>> {
    Result<std::unique_ptr<server::Server>> made = server::New(std::move(config));
    if (!made) return made.AsError();
    std::shared_ptr<server::Server> serving = std::move(made).value();
    return std::function<Status()>([serving] { return serving->Run(); });
  };
  return p;
}

}  // namespace brenlo::cli
