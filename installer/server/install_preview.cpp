// What an installation of the current state would run, without running anything:
// every step of the plan rendered against a copy of the state.
#include "install/runner.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {

Response HandleInstallPreview(Core& core, const Request&) {
  wizard::State copy(core.states.Current()->Snapshot());
  install::RunnerOptions options = core.config.runner_options ? *core.config.runner_options : install::RunnerOptions{};
  std::map<std::string, std::string> rendered;
  options.render_only = true;
  options.rendered_scripts = &rendered;
  install::Runner runner(copy, nullptr, nullptr, std::move(options));
  const install::Runner::Preview preview = runner.PreviewPlan();

  wizard::Json scripts = wizard::Json::object();
  for (const auto& [id, text] : preview.scripts) scripts[id] = text;
  wizard::Json errors = wizard::Json::object();
  for (const auto& [id, error] : preview.errors) errors[id] = error;
  wizard::Json answer = wizard::Json::object();
  answer["scripts"] = std::move(scripts);
  answer["errors"] = std::move(errors);
  return JsonOK(answer);
}

}  // namespace brenlo::server
