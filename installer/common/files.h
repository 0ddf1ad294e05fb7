// Small file-system operations with explicit modes, shared by the installer's writers.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo {

// Creates the folder and its missing parents with the mode (before the umask). An
// existing folder is fine.
Status MakeDirs(const std::string& path, mode_t mode);

// The folder part of a path ("." when it has none).
std::string DirName(const std::string& path);

// Replaces the file in one step: writes the bytes to path + ".tmp" with the mode,
// flushes them to disk and renames the temporary file over the path, so a reader or a
// crash never sees a half-written or empty file. The temporary file is removed when
// anything fails.
Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Writes all bytes to a descriptor, retrying short writes and interruptions.
Status WriteAll(int fd, std::string_view data);

}  // namespace brenlo
