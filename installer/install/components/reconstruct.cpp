/*
 * Rebuilds a wizard state from what is on a node. It starts from a fresh default state, then reads
 * back the admin host and port through ReadAdminServices under the node root. When no host is
 * known it uses a public address, sets a default admin group, and sets four panel flags from
 * whether their install folders exist.
 */
#include "install/components/reconstruct.h"

#include <sys/stat.h>

#include "generate/detect.h"
#include "install/steps/admin_platform.h"
#include "wizard/defaults.h"
#include "wizard/text.h"

namespace brenlo::install::components {
namespace {

std::string DetectedPublicAddress() {
  Result<std::string> address = generate::DetectPublicIP();
  // A failed detection yields an empty text, which leaves the address blank instead of failing the
  // rebuild.
  return address ? *address : std::string();
}

}  // namespace

bool DirExists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a folder counts; any stat failure (missing, no access) gives
  // false.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::unique_ptr<wizard::State> ReconstructState(const NodeView& node) {
  std::unique_ptr<wizard::State> state = wizard::NewState();
  wizard::StateData& s = *state;
  const steps::AdminAddress address = steps::ReadAdminServices(node.root);
  s.admin_services.domain = address.host;
  // A port of zero or less read back leaves the default; if that default is also 0, the admin
  // platform's port is used.
  if (address.port > 0) s.admin_services.port = address.port;
  if (s.admin_services.port == 0) s.admin_services.port = steps::kDefaultAdminPort;
  // Without a host the panels' addresses would read "https://:443/": the node's own
  // public address names them instead, as on a fresh installation.
  if (address.host.empty() && wizard::TrimSpace(s.system.public_ip).empty()) {
    // The callback, when set, replaces detection; detection runs only when no module names a host.
    s.system.public_ip = node.public_address ? node.public_address() : DetectedPublicAddress();
  }
  if (wizard::TrimSpace(s.admin_group).empty()) s.admin_group = "web-admin";
  // at() throws std::out_of_range if ComponentDirs lacks one of the four ids used below.
  const auto& dirs = steps::ComponentDirs();
  s.components.firewall = DirExists(node.root + dirs.at("firewall"));
  s.components.wg_admin = DirExists(node.root + dirs.at("wg-admin"));
  s.components.web_admin = DirExists(node.root + dirs.at("web-admin"));
  s.components.server_admin = DirExists(node.root + dirs.at("server-admin"));
  return state;
}

}  // namespace brenlo::install::components
