// The step-template parser and renderer. The input is the template text, optionally
// followed by a NUL byte and the JSON data to render it with; without one (or when
// that JSON does not parse) the data is a fixed record in the shape the steps use.
// Parse and render may refuse anything, but never crash, and a rendered script holds
// no NUL byte (bash would cut it there).
#include <string>

#include "fuzz_support.h"
#include "install/template/template.h"
#include "wizard/defaults.h"
#include "wizard/json_codec.h"

namespace {

using brenlo::wizard::Json;

const Json& DefaultData() {
  static const Json data = [] {
    Json d = brenlo::wizard::ToJson(brenlo::wizard::FreshStateData(brenlo::fuzz::FixedRandom));
    d["dir"] = "/tmp/out";
    d["label"] = "Иван's \"box\" $(touch pwned) `x` ; \\ #";
    d["port"] = 8443;
    d["list"] = Json::array({"a b", 2, true, nullptr, Json::object({{"k", "v"}})});
    d["map"] = Json::object({{"one", "1"}, {"two", 2}});
    return d;
  }();
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace install = brenlo::install;
  const std::string_view input = brenlo::fuzz::AsText(data, size);
  std::string_view text = input;
  Json values = DefaultData();
  if (const size_t nul = input.find('\0'); nul != std::string_view::npos) {
    text = input.substr(0, nul);
    if (auto parsed = brenlo::wizard::ParseJson(input.substr(nul + 1))) values = std::move(*parsed);
  }
  brenlo::Result<install::Template> parsed = install::ParseTemplate("fuzz", text);
  if (!parsed) return 0;
  brenlo::Result<std::string> script = parsed->Render(values);
  if (script && script->find('\0') != std::string::npos) {
    brenlo::fuzz::Fail("a rendered script holds a NUL byte", *script);
  }
  return 0;
}
