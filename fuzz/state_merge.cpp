// The state merge-decoder: a wizard step request body {"step": ID, "data": PAYLOAD},
// as POST /api/wizard/step receives it, applied to a fresh state. Whatever the step
// did, the state's encoding must read back into an empty record as the same text:
// the encoder writes nothing the decoder cannot take back.
#include <memory>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "wizard/apply_step.h"
#include "wizard/defaults.h"
#include "wizard/json_codec.h"

namespace {

using brenlo::wizard::Json;
using brenlo::wizard::StateData;

const StateData& Defaults() {
  static const StateData defaults = brenlo::wizard::FreshStateData(brenlo::fuzz::FixedRandom);
  return defaults;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace wizard = brenlo::wizard;
  brenlo::Result<Json> body = wizard::ParseJson(brenlo::fuzz::AsText(data, size));
  if (!body || !body->is_object()) return 0;
  std::string step;
  if (auto it = body->find("step"); it != body->end() && it->is_string()) step = it->get<std::string>();
  std::optional<Json> payload;
  if (auto it = body->find("data"); it != body->end()) payload = *it;

  auto state = std::make_unique<wizard::State>(Defaults());
  const brenlo::Status applied = wizard::ApplyAndRecordStep(*state, step, payload);
  if (!applied && applied.error().empty()) brenlo::fuzz::Fail("a failed step without a reason");

  const std::string encoded = wizard::EncodeJson(static_cast<const StateData&>(*state));
  StateData back;
  if (brenlo::Status decoded = wizard::DecodeJson(encoded, back); !decoded) {
    brenlo::fuzz::Fail("the state's own encoding does not decode", decoded.error() + "\n" + encoded);
  }
  const std::string again = wizard::EncodeJson(back);
  if (again != encoded) brenlo::fuzz::Fail("the state does not survive encode, decode, encode", encoded + "\n" + again);
  return 0;
}
