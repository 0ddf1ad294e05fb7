// Writing ZIP archives in memory, for files that the operator downloads.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace brenlo {

enum class ZipMethod { kStored, kDeflated };

struct ZipEntry {
  // Slash-separated path inside the archive ("clients/alice.conf"), UTF-8.
  std::string name;
  std::string content;
  ZipMethod method = ZipMethod::kDeflated;
  // Permission bits that Unix unpackers give the file.
  unsigned mode = 0644;
};

// The ZIP archive of the entries, stored in the order given. Every entry carries the
// same fixed time (1980-01-01 00:00, the earliest a ZIP can express) and no extra
// fields, so the same entries always give the same bytes.
//
// A name must be a relative path that stays inside the archive: not empty, no leading
// or doubled "/", no "." or ".." element, no "\", no control character, no trailing
// "/" (folders come from the names of their files), and no name twice. Sizes stay
// within the plain ZIP limits: 65535 entries and 4 GiB. Errors read "zip: ...".
Result<std::string> MakeZip(const std::vector<ZipEntry>& entries);

}  // namespace brenlo
