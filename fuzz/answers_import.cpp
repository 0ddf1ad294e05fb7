// Answers-file import. The input is the file; it is imported without a password (a
// sealed file then stops at the password check: the key derivation costs a tenth of a
// second by design, too slow to fuzz). An import that succeeds must survive a round
// trip: exporting the imported state, importing that file and exporting again writes
// the same file.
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
  // The file carries the answers, not the navigation (current and completed steps),
  // so the comparison is of what an export writes.
  const wizard::State state(std::move(*imported));
  brenlo::Result<std::string> file = answers::Export(state, "fuzz", "");
  if (!file) brenlo::fuzz::Fail("an imported state does not export", file.error());
  brenlo::Result<wizard::StateData> again = answers::ImportData(*file, "");
  if (!again) brenlo::fuzz::Fail("an exported file does not import", again.error() + "\n" + *file);
  const wizard::State second(std::move(*again));
  brenlo::Result<std::string> file_again = answers::Export(second, "fuzz", "");
  if (!file_again) brenlo::fuzz::Fail("a re-imported state does not export", file_again.error());
  if (*file_again != *file) brenlo::fuzz::Fail("import, export, import changes the answers", *file + "\n" + *file_again);
  return 0;
}
