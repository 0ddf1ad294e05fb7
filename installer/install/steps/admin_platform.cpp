/*
 * Holds the admin platform's fixed tables, each built once in a function-local static and returned
 * by reference, along with the small values every admin step derives from the wizard state.
 * PlatformListenAddr looks a module up in the module table and stops the program when it is
 * absent. PanelPresence works out the four panel flags from the chosen components, and
 * AddPanelFlags writes them into a step's template data. ReadAdminServices works on an installed
 * node instead: it scans the modules' env files under a root for the first announced URL.
 */
#include "install/steps/admin_platform.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>

#include "wizard/text.h"

namespace brenlo::install::steps {

const std::vector<PlatformModule>& PlatformModules() {
  // Each entry names a module, its loopback port and its site path. PlatformListenAddr and the
  // module steps look entries up by name.
  static const std::vector<PlatformModule> modules = {
      {"main-admin", 18065, "/main/"},   {"brenlo-auth", 18060, "/auth/"},          {"web-admin", 18080, "/web-admin/"},
      {"wg-admin", 18090, "/wg-admin/"}, {"server-admin", 18100, "/server-admin/"}, {"firewall", 18070, "/firewall/"},
  };
  return modules;
}

std::string PlatformListenAddr(std::string_view module) {
  for (const PlatformModule& m : PlatformModules()) {
    // The scan is linear over six entries, and the first name that matches wins. "cluster-agent"
    // has an install folder in ComponentDirs but no entry here, so asking for its listen address
    // stops the program.
    if (m.name == module) return "127.0.0.1:" + std::to_string(m.port);
  }
  std::fprintf(stderr, "install: у компонента %.*s не объявлен порт в манифесте платформы\n",
               static_cast<int>(module.size()), module.data());
  std::abort();
}

const std::map<std::string, std::string>& ComponentDirs() {
  static const std::map<std::string, std::string> dirs = {
      {"firewall", "/opt/fwadmin"},        {"wg-admin", "/opt/wg-admin"},
      {"web-admin", "/opt/web-admin"},     {"server-admin", "/opt/server-admin"},
      {"brenlo-auth", "/opt/brenlo-auth"}, {"cluster-agent", "/opt/cluster-agent"},
  };
  return dirs;
}

PanelFlags PanelPresence(const wizard::StateData& s) {
  const auto& c = s.components;
  // The firewall panel is switched on whenever any of the three panels is chosen. The server panel
  // is on when chosen, or when a VPN server is installed alongside any panel. Example: only
  // web_admin and vpn_server chosen gives wg_admin false, web_admin true, fw_admin true and
  // server_admin true.
  const bool any_panel = c.wg_admin || c.web_admin || c.firewall;
  return PanelFlags{.wg_admin = c.wg_admin,
                    .web_admin = c.web_admin,
                    .fw_admin = any_panel,
                    .server_admin = c.server_admin || (c.vpn_server && any_panel)};
}

void AddPanelFlags(wizard::Json& data, const PanelFlags& flags) {
  data["HasWGAdmin"] = flags.wg_admin;
  data["HasWebAdmin"] = flags.web_admin;
  data["HasFWAdmin"] = flags.fw_admin;
  data["HasServerAdmin"] = flags.server_admin;
}

std::vector<wizard::AdminWebUser> PanelWebUsers(const wizard::StateData& s) {
  std::vector<wizard::AdminWebUser> users;
  for (const wizard::OSUser& u : s.users) {
    if (u.use_for_services) users.push_back({u.username, u.password});
  }
  // The fallback applies only when no OS user is marked for the services. Marked users replace the
  // admin web users entirely and are never merged with them.
  if (users.empty()) return std::vector<wizard::AdminWebUser>(s.admin_web_users.begin(), s.admin_web_users.end());
  return users;
}

int64_t AdminPort(const wizard::StateData& s) {
  // Only 0 is replaced. Any other value, negative or above 65535, passes through unchanged and is
  // left for the callers' RequirePort check.
  return s.admin_services.port != 0 ? s.admin_services.port : kDefaultAdminPort;
}

AdminAddress ReadAdminServices(const std::string& root) {
  // HOST stops at the first ':' or '/', and a colon, a port and a '/' must follow it. A URL
  // without an explicit port, or with a bracketed IPv6 host, therefore never matches.
  static const std::regex url_pattern(R"(https?://([^:/]+):(\d+)/)");
  static const char* const kFiles[] = {"/etc/fwadmin/fwadmin.env", "/etc/wg-admin/wg-admin.env",
                                       "/etc/web-admin/web-admin.env", "/etc/server-admin/server-admin.env",
                                       "/etc/main-admin/main-admin.env", "/etc/brenlo-auth/brenlo-auth.env"};
  for (const char* file : kFiles) {
    std::ifstream in(root + file);
    std::string line;
    // A file that cannot be opened leaves the stream failed, so the loop is skipped and the scan
    // moves on to the next file.
    while (in && std::getline(in, line)) {
      if (line.find("_URL=") == std::string::npos) continue;
      std::smatch match;
      if (!std::regex_search(line, match, url_pattern)) continue;
      char* end = nullptr;
      const std::string digits = match[2].str();
      const long long port = std::strtoll(digits.c_str(), &end, 10);
      // The regex guarantees only digits, so the range test is what matters. Example: ":70000/"
      // gives port 0, while ":8443/" gives 8443. A digit string too long for strtoll is clamped
      // above 65535 and also gives 0.
      const bool converted = end != nullptr && *end == '\0' && port >= 0 && port <= 65535;
      // The first matching line of the first file returns at once, even when its port did not
      // convert. Later files are never read.
      return AdminAddress{match[1].str(), converted ? port : 0};
    }
  }
  return AdminAddress{};
}

}  // namespace brenlo::install::steps
