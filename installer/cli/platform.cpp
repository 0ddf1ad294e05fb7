// The real platform of the start-up: this machine's environment and systemd, the
// payloads compiled into the executable and the wizard server.
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>
#include <iostream>

#include "cli/banner.h"
#include "cli/component_command.h"
#include "cli/headless.h"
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

// The configuration of a run without a listener: nothing is opened, nobody logs in;
// the placeholder password is only ever a text to mask in the journal.
server::Config HeadlessConfig(const std::string& version, const std::string& log_file) {
  server::Config config;
  config.listen_addr = "127.0.0.1:0";
  config.login = "admin";
  config.password = "qzvxkjwp";
  config.no_tls = true;
  config.version = version;
  config.journal_path = log_file;
  return config;
}

char** g_argv = nullptr;
int g_argc = 0;

// Overwrites the password in place: for "--password=x" the part after "=", for a
// value in an argument of its own the whole argument.
void HideArgs(const std::set<size_t>& positions) {
  for (const size_t position : positions) {
    const int index = static_cast<int>(position) + 1;
    if (g_argv == nullptr || index >= g_argc || g_argv[index] == nullptr) continue;
    char* arg = g_argv[index];
    const std::string_view text = arg;
    const std::string_view name = text.substr(0, text.find('=')).substr(std::min(text.find_first_not_of('-'), text.size()));
    const bool is_option = text.starts_with('-') && (name == "password" || name == "answers-password");
    char* from = arg;
    if (is_option) {
      char* equals = std::strchr(arg, '=');
      if (equals == nullptr) continue;  // the value is the next argument
      from = equals + 1;
    }
    std::memset(from, 'x', std::strlen(from));
  }
}

}  // namespace

void RememberArgs(int argc, char** argv) {
  g_argc = argc;
  g_argv = argv;
}

Platform RealPlatform() {
  Platform p;
  p.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
  p.setenv = [](const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); };
  p.unsetenv = [](const std::string& name) { ::unsetenv(name.c_str()); };
  p.read_input_line = []() -> std::optional<std::string> {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  p.hide_args = HideArgs;
  p.can_detach = [] { return CanDetach(); };
  p.unit_active = [] { return UnitActive(); };
  p.detach = [](const DetachRequest& request) { return Detach(request); };
  p.local_ipv4s = [] { return LocalIPv4s(); };
  p.component = [](const std::vector<std::string>& args) -> Status {
    ComponentSetup setup;
    setup.out = &std::cout;
    setup.config = HeadlessConfig(BuildVersion(), std::string(install::kDefaultJournalPath));
    FillPayloads(setup.config);
    return RunComponentCommand(args, setup);
  };
  p.headless = [](const HeadlessRequest& request) -> Status {
    HeadlessSetup setup;
    setup.out = &std::cout;
    setup.version = BuildVersion();
    setup.config = HeadlessConfig(setup.version, request.log_file);
    FillPayloads(setup.config);
    return RunHeadless(request, setup);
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
