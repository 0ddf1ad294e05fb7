// Starting the installation and polling its progress.
#include "server/handlers.h"
#include "server/json_answer.h"
#include "wizard/json_codec.h"

namespace brenlo::server {

// Start's refusal carries its own status (409 while a run is going, 500 when unpacking fails); a
// successful start answers {"ok": true}.
Response HandleInstallStart(Core& core, const Request&) {
  if (auto refused = core.installs.Start()) return JsonErr(refused->error, refused->status);
  wizard::Json ok = wizard::Json::object();
  ok["ok"] = true;
  return JsonOK(ok);
}

// All fields are read under one read lock, so they agree with each other. A null log becomes [],
// so clients always receive an array.
Response HandleInstallStatus(Core& core, const Request&) {
  const std::shared_ptr<wizard::State> state = core.states.Current();
  wizard::Json status = wizard::Json::object();
  Response response;
  {
    auto lock = state->ReadLock();
    status["installing"] = state->installing;
    status["done"] = state->done;
    status["error"] = state->error;
    wizard::Json log = wizard::ToJson(state->log_buf);
    status["log_buf"] = log.is_null() ? wizard::Json::array() : std::move(log);
    response = JsonOK(status);
  }
  return response;
}

}  // namespace brenlo::server
