// Helpers the report tests share: an archive read back by Python's zipfile.
#pragma once

#include <string>

#include "unit/template/bash_helpers.h"
#include "wizard/json_text.h"

namespace brenlo::report::testing {

// The archive's entries as Python's zipfile reads them, in order: [name, compression
// method, [date and time], text]. Writes the archive into `dir` as report.zip.
wizard::Json ReadZip(const install::testing::TempDir& dir, const std::string& zip);

}  // namespace brenlo::report::testing
