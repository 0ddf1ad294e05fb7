// Whole-file reads with the error texts the rest of the program shows.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo {

// The file's content. On failure the error reads "open PATH: reason" or
// "read PATH: reason", and *error_number (when given) receives errno.
Result<std::string> ReadFile(const std::string& path, int* error_number = nullptr);

}  // namespace brenlo
