// The wizard state as the front end reads it, and the two ways the front end writes
// it: one screen's answers at a time, and the screen it stands on.
#include <optional>

#include "server/handlers.h"
#include "server/json_answer.h"
#include "wizard/apply_step.h"
#include "wizard/json_codec.h"

namespace brenlo::server {
namespace {

struct StepRequest {
  std::string step;
  std::optional<wizard::Json> data;  // absent stays unset; null is a payload too
};

// The request body {"step": id, "data": payload}: a JSON object whose step, when
// present and not null, is a text.
std::optional<StepRequest> DecodeStepRequest(std::string_view body) {
  Result<wizard::Json> parsed = wizard::ParseJson(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  StepRequest request;
  if (auto step = parsed->find("step"); step != parsed->end() && !step->is_null()) {
    if (!step->is_string()) return std::nullopt;
    request.step = step->get<std::string>();
  }
  if (auto data = parsed->find("data"); data != parsed->end()) request.data = std::move(*data);
  return request;
}

}  // namespace

Response StateAnswer(const wizard::State& state) {
  Response response;
  response.SetHeader("Content-Type", "application/json");
  const std::shared_ptr<const std::string> text = state.EncodedJson();
  response.body.reserve(text->size() + 1);
  response.body.append(*text).push_back('\n');
  return response;
}

Response HandleWizardState(Core& core, const Request&) { return StateAnswer(*core.states.Current()); }

Response HandleWizardStep(Core& core, const Request& request) {
  const std::optional<StepRequest> step = DecodeStepRequest(request.body);
  if (!step) return JsonErr("invalid body", 400);
  const std::shared_ptr<wizard::State> state = core.states.Current();
  if (Status applied = wizard::ApplyAndRecordStep(*state, step->step, step->data); !applied) {
    return JsonErr(applied.error(), 400);
  }
  return StateAnswer(*state);
}

Response HandleWizardCurrent(Core& core, const Request& request) {
  const std::optional<StepRequest> step = DecodeStepRequest(request.body);
  if (!step) return JsonErr("invalid body", 400);
  if (!step->step.empty()) {
    const std::shared_ptr<wizard::State> state = core.states.Current();
    auto lock = state->WriteLock();
    state->current_step = step->step;
  }
  wizard::Json ok = wizard::Json::object();
  ok["ok"] = true;
  return JsonOK(ok);
}

}  // namespace brenlo::server
