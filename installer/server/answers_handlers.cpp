// The answers-file endpoints over HTTP: export of the current state as a download,
// and import, which replaces the state object as a whole.
#include "answers/endpoints.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

Response FromAnswer(answers::HttpAnswer answer) {
  Response response;
  response.status = answer.status;
  for (auto& [name, value] : answer.headers) response.SetHeader(std::move(name), std::move(value));
  response.body = std::move(answer.body);
  return response;
}

}  // namespace

Response HandleConfigExport(Core& core, const Request& request) {
  return FromAnswer(answers::handleConfigExport(*core.states.Current(), core.config.version, request.body));
}

Response HandleConfigImport(Core& core, const Request& request) {
  answers::ImportAnswer imported = answers::handleConfigImport(request.body);
  if (!imported.state) return FromAnswer(std::move(imported.answer));
  auto hold = core.states.HoldForInstall();
  {
    const std::shared_ptr<wizard::State> current = core.states.Current();
    auto lock = current->ReadLock();
    // The running installation keeps its state object; swapping it out from under
    // the wizard would show a state that is not the one being installed.
    if (current->installing) return JsonErr("installation already running", 409);
  }
  core.states.ReplaceHeld(std::move(imported.state));
  return FromAnswer(std::move(imported.answer));
}

}  // namespace brenlo::server
