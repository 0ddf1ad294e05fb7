// Answers-file import. The input is the file; it is imported without a password (a
// sealed file then stops at the password check: the key derivation costs a tenth of a
// second by design, too slow to fuzz). An import that succeeds must survive a round
// trip: exporting the imported state and importing that again gives the same state.
#include <memory>
#include <string>

#include "answers/answers_file.h"
#include "fuzz_support.h"
#include "wizard/json_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace answers = brenlo::answers;
  namespace wizard = brenlo::wizard;
  brenlo::Result<wizard::StateData> imported = answers::ImportData(brenlo::fuzz::AsText(data, size), "");
  if (!imported) {
    if (imported.error().empty()) brenlo::fuzz::Fail("a refused import without a reason");
    return 0;
  }
  const std::string first = wizard::EncodeJson(*imported);
  const wizard::State state(std::move(*imported));
  brenlo::Result<std::string> file = answers::Export(state, "fuzz", "");
  if (!file) brenlo::fuzz::Fail("an imported state does not export", file.error());
  brenlo::Result<wizard::StateData> again = answers::ImportData(*file, "");
  if (!again) brenlo::fuzz::Fail("an exported file does not import", again.error() + "\n" + *file);
  const std::string second = wizard::EncodeJson(*again);
  if (second != first) brenlo::fuzz::Fail("import, export, import changes the state", first + "\n" + second);
  return 0;
}
