/*
 * Builds the fixed component table once, keyed by id, and serves lookups and the operator's JSON
 * view of it. Entries lists the plans, and ComponentCatalog stamps each with the same source text
 * and indexes them on first use. FindComponent and FindInstallable answer from that map, so the
 * pointers they return stay valid for the whole run. ComponentPlanJson turns one entry into JSON,
 * with empty lists written as null.
 */
#include "install/components/catalog.h"

namespace brenlo::install::components {
namespace {

// Set on every entry when the catalog is built, not in Entries.
constexpr char kSource[] = "built from embedded source";

// The drop-ins through which the cluster step tells each panel how to reach the agent.
std::vector<std::string> ClusterDropIns() {
  std::vector<std::string> files;
  // Five drop-ins, e.g. "main-admin" gives
  // "/etc/systemd/system/main-admin.service.d/cluster.conf"; being under /etc/ and not under
  // /nginx/, they survive a removal of the agent without purge.
  for (const char* unit : {"main-admin", "web-admin", "wg-admin", "fwadmin", "server-admin"}) {
    files.push_back(std::string("/etc/systemd/system/") + unit + ".service.d/cluster.conf");
  }
  return files;
}

std::vector<ComponentPlan> Entries() {
  // The agent's binary and config folder, then the five drop-ins: seven paths removed with the
  // cluster agent.
  std::vector<std::string> cluster_files = {"/usr/local/bin/brenlo-cluster-agent", "/etc/brenlo-cluster"};
  for (std::string& dropin : ClusterDropIns()) cluster_files.push_back(std::move(dropin));
  // Fields left out keep their defaults, so "firewall" is required but not installable and
  // FindInstallable refuses it despite its step. Order here does not matter, since the map sorts
  // by id.
  return {
      {.id = "main-admin",
       .name = "Main Admin",
       .required = true,
       .installable = true,
       .ports = {"443/tcp (nginx /main/, общий)"},
       .units = {"main-admin.service"},
       .files = {"/opt/main-admin", "/etc/main-admin", "/var/lib/main-admin", "/etc/nginx/brenlo-services.d/main.conf"},
       .notes = "обязательный control plane платформы — не удаляется",
       .step = "main"},
      {.id = "firewall",
       .name = "Firewall Admin",
       .required = true,
       .units = {"fwadmin.service", "firewall-sync.service"},
       .files = {"/opt/fwadmin", "/etc/fwadmin", "/etc/firewall-sync", "/opt/firewall-sync", "/var/lib/fwadmin",
                 "/etc/nginx/brenlo-services.d/firewall.conf"},
       .notes = "firewall-политика — обязательный модуль",
       .step = "firewall"},
      {.id = "brenlo-auth",
       .name = "Brenlo Auth (SSO)",
       .installable = true,
       .removable = true,
       .ports = {"443/tcp (nginx /auth/, общий)"},
       .units = {"brenlo-auth.service"},
       .files = {"/opt/brenlo-auth", "/etc/brenlo-auth", "/etc/nginx/brenlo-services.d/auth.conf"},
       .step = "auth"},
      {.id = "wg-admin",
       .name = "WireGuard Admin",
       .installable = true,
       .removable = true,
       .apt_packages = {"wireguard-tools"},
       .ports = {"443/tcp (nginx /wg-admin/, общий)"},
       .units = {"wg-admin.service"},
       .files = {"/opt/wg-admin", "/etc/wg-admin", "/var/lib/wg-admin", "/etc/nginx/brenlo-services.d/wg-admin.conf"},
       .dependencies = {"firewall", "brenlo-auth"},
       .step = "wgadmin"},
      {.id = "web-admin",
       .name = "Web Admin (tunnels)",
       .installable = true,
       .removable = true,
       .ports = {"443/tcp (nginx /web-admin/, общий)"},
       .units = {"web-admin.service"},
       .files = {"/opt/web-admin", "/etc/web-admin", "/var/lib/web-admin", "/var/log/web-admin",
                 "/etc/nginx/brenlo-services.d/web-admin.conf"},
       .dependencies = {"firewall", "brenlo-auth"},
       .step = "webadmin"},
      {.id = "server-admin",
       .name = "Server Admin",
       .installable = true,
       .removable = true,
       .ports = {"443/tcp (nginx /server-admin/, общий)"},
       .units = {"server-admin.service"},
       .files = {"/opt/server-admin", "/etc/server-admin", "/etc/nginx/brenlo-services.d/server-admin.conf"},
       .dependencies = {"firewall", "brenlo-auth"},
       .step = "serveradmin"},
      {.id = "cluster-agent",
       .name = "Cluster Agent",
       .installable = true,
       .removable = true,
       .ports = {"7443/tcp (только для нод кластера)"},
       .units = {"brenlo-cluster-agent.service"},
       .files = std::move(cluster_files),
       .dependencies = {"firewall"},
       .notes = "первичная настройка кластера выполняется через мастер инсталлятора",
       .step = "clusteragent"},
  };
}

// For example, main-admin's empty apt_packages becomes null, not [].
wizard::Json ListOrNull(const std::vector<std::string>& list) {
  return list.empty() ? wizard::Json(nullptr) : wizard::Json(list);
}

}  // namespace

const std::map<std::string, ComponentPlan, std::less<>>& ComponentCatalog() {
  // The lambda runs on the first call only; a function-local static is initialised once even when
  // threads race. The map is never changed afterwards.
  static const std::map<std::string, ComponentPlan, std::less<>> catalog = [] {
    std::map<std::string, ComponentPlan, std::less<>> entries;
    for (ComponentPlan& plan : Entries()) {
      plan.source = kSource;
      // The key is copied before the plan is moved, so it cannot come from an already moved-from
      // plan. emplace keeps the first of two equal ids, and the table's ids are distinct.
      std::string id = plan.id;
      entries.emplace(std::move(id), std::move(plan));
    }
    return entries;
  }();
  return catalog;
}

const ComponentPlan* FindComponent(std::string_view id) {
  const auto& catalog = ComponentCatalog();
  // The transparent std::less<> comparator lets a string_view be looked up without building a
  // std::string.
  auto it = catalog.find(id);
  return it == catalog.end() ? nullptr : &it->second;
}

Result<const ComponentPlan*> FindInstallable(std::string_view id) {
  const ComponentPlan* plan = FindComponent(id);
  if (plan == nullptr) return Error{"неизвестный компонент: " + std::string(id)};
  // Refuses both non-installable entries and ones without a step: "firewall" gets the second
  // error, while "main-admin" passes.
  if (!plan->installable || plan->step.empty()) {
    return Error{"компонент " + plan->id + " не поддерживает установку через менеджер"};
  }
  return plan;
}

wizard::Json ComponentPlanJson(const ComponentPlan& plan) {
  wizard::Json json{{"id", plan.id},
                    {"name", plan.name},
                    {"required", plan.required},
                    {"installable", plan.installable},
                    {"removable", plan.removable},
                    {"apt_packages", ListOrNull(plan.apt_packages)},
                    {"ports", ListOrNull(plan.ports)},
                    {"units", ListOrNull(plan.units)},
                    {"files", ListOrNull(plan.files)},
                    {"dependencies", ListOrNull(plan.dependencies)},
                    {"source", plan.source}};
  // Only main-admin, firewall and cluster-agent carry notes.
  if (!plan.notes.empty()) json["notes"] = plan.notes;
  return json;
}

}  // namespace brenlo::install::components
