// The wizard state as the front end reads it.
#include "server/handlers.h"
#include "server/json_answer.h"
#include "wizard/json_codec.h"

namespace brenlo::server {

Response HandleWizardState(Core& core, const Request&) {
  Response response;
  response.SetHeader("Content-Type", "application/json");
  {
    auto lock = core.state->ReadLock();
    response.body = wizard::EncodeJson(static_cast<const wizard::StateData&>(*core.state));
  }
  response.body += '\n';
  return response;
}

}  // namespace brenlo::server
