/*
 * Dispatches the component subcommand's first argument to listing, planning, installing or
 * removing one module of an already installed node. Listing and planning only print the catalog's
 * JSON description of plans. Installing first checks that the component can be installed, then
 * rebuilds a wizard state from the node, unpacks the payloads, opens a console journal and runs
 * one component install through the runner with a broadcaster nobody listens to. Removal passes
 * the id and the --purge flag to the removal code with a callback that prints each progress line.
 * All output goes to the setup's stream, which must be set before any call.
 */
#include "cli/component_command.h"

#include <algorithm>
#include <memory>

#include "cli/console_install.h"
#include "install/broadcaster.h"
#include "install/components/catalog.h"

namespace brenlo::cli {
namespace {

namespace components = install::components;

constexpr char kUsage[] = "usage: component <list|plan|install|remove> [id] [--purge]";

void PrintJson(std::ostream& out, const wizard::Json& json) {
  out << wizard::DumpJson(json, {.style = wizard::JsonStyle::kIndented}) << "\n" << std::flush;
}

Status List(std::ostream& out) {
  wizard::Json all = wizard::Json::array();
  for (const auto& [id, plan] : components::ComponentCatalog()) all.push_back(components::ComponentPlanJson(plan));
  PrintJson(out, all);
  return Status::Ok();
}

Status Plan(std::string_view id, std::ostream& out) {
  const components::ComponentPlan* plan = components::FindComponent(id);
  if (plan == nullptr) return Error{"неизвестный компонент: " + std::string(id)};
  PrintJson(out, components::ComponentPlanJson(*plan));
  return Status::Ok();
}

Status Remove(const std::vector<std::string>& args, ComponentSetup& setup) {
  // Only arguments after the action and the id are searched; the caller has already checked for at
  // least two arguments, so begin()+2 never passes end().
  const bool purge = std::find(args.begin() + 2, args.end(), "--purge") != args.end();
  std::ostream& out = *setup.out;
  return components::RemoveComponent(
      args[1], purge, [&out](const std::string& message) { out << "[remove] " << message << "\n" << std::flush; },
      setup.removal);
}

}  // namespace

Status RunComponentCommand(const std::vector<std::string>& args, ComponentSetup& setup) {
  if (args.empty()) return Error{kUsage};
  const std::string& action = args[0];
  const bool has_id = args.size() >= 2;
  if (action == "list") return List(*setup.out);
  if (action == "plan") return has_id ? Plan(args[1], *setup.out) : Error{"usage: component plan <id>"};
  if (action == "install") return has_id ? RunComponent(args[1], setup) : Error{"usage: component install <id>"};
  if (action == "remove") return has_id ? Remove(args, setup) : Error{"usage: component remove <id> [--purge]"};
  return Error{"неизвестное действие: " + action};
}

Status RunComponent(std::string_view id, ComponentSetup& setup) {
  // Nothing is unpacked or opened for a component that cannot be installed.
  if (Result<const components::ComponentPlan*> plan = components::FindInstallable(id); !plan) return plan.AsError();
  std::unique_ptr<wizard::State> state = components::ReconstructState(setup.node);
  std::ostream& out = *setup.out;
  if (Status unpacked = UnpackPayloads(setup.config, out); !unpacked) return unpacked;
  std::unique_ptr<install::Journal> journal = OpenConsoleJournal(setup.config.journal_path, setup.config, out);
  install::Broadcaster nobody;
  Status installed = Status::Ok();
  {
    // The runner lives in its own scope so that it is destroyed before the journal is closed
    // below.
    install::Runner runner(*state, &nobody, journal.get(), setup.runner);
    installed = runner.RunComponentInstall(id);
  }
  if (Status closed = journal->Close(); !closed) out << "  журнал: " << closed.error() << "\n";
  return installed;
}

}  // namespace brenlo::cli
