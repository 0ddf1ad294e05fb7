// What the wizard learns about the node on request: its public address and WAN
// interface, its interface addresses, and whether an earlier installation is there.
#include <sys/stat.h>

#include "generate/detect.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

using wizard::Json;

// Whether the file's status can be read below the configured root.
bool Exists(const Core& core, const char* path) {
  struct stat st {};
  return ::stat((core.config.host_root + path).c_str(), &st) == 0;
}

}  // namespace

Response HandleDetectIP(Core&, const Request&) {
  Result<std::string> ip = generate::DetectPublicIP();
  if (!ip) return JsonErr(ip.error(), 500);
  Result<std::string> iface = generate::DetectWANIface();
  Json out = Json::object();
  out["ip"] = *ip;
  out["iface"] = iface ? *iface : "";
  return JsonOK(out);
}

Response HandleDetectInterfaces(Core&, const Request&) {
  Result<std::vector<generate::NetworkInterface>> found = generate::DetectInterfaces();
  if (!found) return JsonErr(found.error(), 500);
  Json list = nullptr;
  for (const generate::NetworkInterface& entry : *found) {
    list.push_back(Json{{"name", entry.name}, {"ip", entry.ip}, {"cidr", entry.cidr}});
  }
  Json out = Json::object();
  out["interfaces"] = std::move(list);
  return JsonOK(out);
}

Response HandleDetectInstall(Core& core, const Request&) {
  const bool nginx = Exists(core, "/etc/nginx/sites-available/brenlo-services.conf");
  const bool auth = Exists(core, "/etc/brenlo-session.secret") && Exists(core, "/opt/fwadmin/fwadmin-backend");
  const bool wg_admin = Exists(core, "/opt/wg-admin/wg-admin-backend");
  const bool web_admin = Exists(core, "/opt/web-admin/web-admin-backend");
  const bool firewall = Exists(core, "/opt/firewall-sync/firewall-sync.sh");
  Json existing = Json::object();
  existing["nginx"] = nginx;
  existing["auth"] = auth;
  existing["wg_admin"] = wg_admin;
  existing["web_admin"] = web_admin;
  existing["firewall"] = firewall;
  Json out = Json::object();
  // The login service alone does not make an installation.
  out["mode"] = nginx || wg_admin || web_admin || firewall ? "addon" : "fresh";
  out["existing"] = std::move(existing);
  return JsonOK(out);
}

}  // namespace brenlo::server
