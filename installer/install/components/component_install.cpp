// One component installed on a node that was installed earlier: the same steps a full
// installation runs, in their update mode where the node already has the component.
#include <string>

#include "install/components/catalog.h"
#include "install/runner.h"

namespace brenlo::install {
namespace {

// The install steps a component may name, and the step of the installation that does
// the work (the cluster agent's is scheduled as "cluster" in a full installation).
struct ComponentStep {
  std::string_view step;
  std::string_view operation;
};

constexpr ComponentStep kComponentSteps[] = {
    {"auth", "auth"},           {"main", "main"},
    {"wgadmin", "wgadmin"},     {"webadmin", "webadmin"},
    {"serveradmin", "serveradmin"}, {"clusteragent", "cluster"},
    {"firewall", "firewall"},
};

const ComponentStep* FindComponentStep(std::string_view step) {
  for (const ComponentStep& entry : kComponentSteps) {
    if (entry.step == step) return &entry;
  }
  return nullptr;
}

// The panel flag that an install of this component switches on.
bool wizard::ComponentSelection::*ComponentFlag(std::string_view id) {
  if (id == "wg-admin") return &wizard::ComponentSelection::wg_admin;
  if (id == "web-admin") return &wizard::ComponentSelection::web_admin;
  if (id == "server-admin") return &wizard::ComponentSelection::server_admin;
  return nullptr;
}

}  // namespace

Status Runner::RunComponentInstall(std::string_view id) {
  Result<const components::ComponentPlan*> found = components::FindInstallable(id);
  if (!found) return found.AsError();
  const components::ComponentPlan* plan = *found;
  const ComponentStep* step = FindComponentStep(plan->step);
  if (step == nullptr) return Error{"нет шага установки для " + plan->id};
  if (auto flag = ComponentFlag(id)) {
    auto lock = state_.WriteLock();
    state_.components.*flag = true;
  }
  log("step", "admin_services", "▶ Настройка nginx и TLS");
  if (Status site = FindStepOperation(options_.operations, "admin_services")(*this); !site) {
    return Error{"nginx/TLS: " + site.error()};
  }
  if (plan->id != "brenlo-auth") {
    log("step", "auth", "▶ Auth модуль (SSO)");
    if (Status auth = FindStepOperation(options_.operations, "auth")(*this); !auth) return Error{"auth: " + auth.error()};
  }
  log("step", step->step, "▶ Установка " + plan->name);
  if (Status installed = FindStepOperation(options_.operations, step->operation)(*this); !installed) {
    return Error{plan->name + ": " + installed.error()};
  }
  log("step", "done", "✓ " + plan->name + " установлен");
  return Status::Ok();
}

}  // namespace brenlo::install
