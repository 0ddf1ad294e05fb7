#include "report/file_names.h"

#include <cstdint>

#include "common/utf8.h"

namespace brenlo::report {

std::string SanitizeFileName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    uint32_t cp = 0;
    const size_t length = keep ? 1 : DecodeUtf8(text, i, &cp);
    out += keep ? c : '_';
    i += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace brenlo::report
