/*
 * Reads a ZIP archive back for the tests by writing it to a temporary directory and listing it
 * with Python's zipfile module.
 */
#include "report_support.h"

#include <gtest/gtest.h>

#include "common/subprocess.h"

namespace brenlo::report::testing {

wizard::Json ReadZip(const install::testing::TempDir& dir, const std::string& zip) {
  dir.Write("report.zip", zip);
  // Each entry comes back as [name, compression type, date-time list, content decoded as UTF-8],
  // in archive order; stderr is dropped and output is capped at 64 MiB.
  const Collected listed = RunCollect({"python3", "-c", R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    print(json.dumps([[i.filename, i.compress_type, list(i.date_time), z.read(i).decode()] for i in z.infolist()]))
)", dir.File("report.zip")}, {.err = Stream::kNull}, 64 << 20);
  EXPECT_TRUE(listed.status.ok()) << listed.status.error();
  // A failed listing yields an empty array instead of parsing partial output.
  return listed.status.ok() ? wizard::Json::parse(listed.out) : wizard::Json::array();
}

}  // namespace brenlo::report::testing
