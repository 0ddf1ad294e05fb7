// Whole-file reads and writes with the error texts the rest of the program shows.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo {

// The file's content. On failure the error reads "open PATH: reason" or
// "read PATH: reason", and *error_number (when given) receives errno.
Result<std::string> ReadFile(const std::string& path, int* error_number = nullptr);

// Writes the file whole and gives it exactly this mode, also when it already existed
// with another one (the mode is set before any content is written).
Status WriteFile(const std::string& path, std::string_view content, mode_t mode);

// Creates the folder and its missing parents with this mode; an existing folder
// keeps its mode.
Status MakeDirs(const std::string& path, mode_t mode);

}  // namespace brenlo
