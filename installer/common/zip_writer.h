// A ZIP archive written in memory: every entry compressed with Deflate, no
// modification times (DOS date and time zero), so the same entries give the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo {

class ZipWriter {
 public:
  // Adds an entry; names are written as given (the caller makes them safe).
  Status Add(std::string_view name, std::string_view content);
  // The central directory and the end record; the archive's bytes.
  std::string Finish();

 private:
  std::string data_;
  std::string directory_;
  size_t entries_ = 0;
};

}  // namespace brenlo
