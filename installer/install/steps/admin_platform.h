// What every admin step shares: where each module listens behind the front door, where
// it is installed, which panels a node has, the panel web users, and the admin address
// read back from an installed node.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::install::steps {

// The front door's port when the state leaves it 0.
inline constexpr int64_t kDefaultAdminPort = 443;

// One module behind the front door: its loopback port and its path on the site.
struct PlatformModule {
  std::string_view name;
  int port;
  std::string_view path;
};

// Every module of the platform, in the order the site lists them.
const std::vector<PlatformModule>& PlatformModules();

// "127.0.0.1:PORT" of the module. A module without a port is a programming error: the
// program stops with a message naming it.
std::string PlatformListenAddr(std::string_view module);

// Component key to its install folder ("wg-admin" -> "/opt/wg-admin").
const std::map<std::string, std::string>& ComponentDirs();

// Which panel URLs the modules are told about.
struct PanelFlags {
  bool wg_admin = false;
  bool web_admin = false;
  bool fw_admin = false;
  bool server_admin = false;
};

PanelFlags PanelPresence(const wizard::StateData& state);

// HasWGAdmin, HasWebAdmin, HasFWAdmin, HasServerAdmin into the template data.
void AddPanelFlags(wizard::Json& data, const PanelFlags& flags);

// The panel logins: the users marked for the services, in order, else the state's
// admin web users as they stand.
std::vector<wizard::AdminWebUser> PanelWebUsers(const wizard::StateData& state);

// The front door's port (0 read as 443).
int64_t AdminPort(const wizard::StateData& state);

// The admin host and port an installed node announces in its panels' settings.
struct AdminAddress {
  std::string host;
  int64_t port = kDefaultAdminPort;
};

// Reads the first "..._URL=https://HOST:PORT/" line (HOST never empty) of the
// settings of the firewall panel, wg-admin, web-admin, server-admin, the control plane
// and the login service under `root` (the node's "/"), in that order; an empty host
// and 443 when none has one.
AdminAddress ReadAdminServices(const std::string& root = "");

}  // namespace brenlo::install::steps
