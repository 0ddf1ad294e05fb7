// Folders and files in places other local users share (/tmp above all), written so
// that no link or folder another user planted there can redirect a write by root.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/unique_fd.h"

namespace brenlo::install {

// Lexical cleaning of a slash-separated path: "." elements removed, ".." resolved
// against the element before it, repeated "/" collapsed; "" becomes ".".
std::string CleanPath(std::string_view path);

// The non-empty elements of a slash-separated path.
std::vector<std::string> SplitPath(std::string_view path);

// Creates a folder and its parents (mode 0755) without following a symbolic link at
// any level. Returns the open folder.
Result<UniqueFd> MakeFoldersNoFollow(const std::string& path);

// Removes whatever stands at `root`/`name` (a folder with its content, a file or a
// link, never following links) and creates the folder afresh: owned by this process's
// user, mode 0700, so that nobody else can put anything into it. Returns the open
// folder. When the old entry cannot be moved away or the new folder cannot be made
// exactly so (somebody raced for the name), the error says which folder is unsafe.
Result<UniqueFd> RecreatePrivateFolder(const std::string& root, std::string_view name);

// Opens (creating, mode 0755) the folders `parts[0..count)` below `folder`, each
// relative to its parent and never through a link.
Result<UniqueFd> OpenFoldersBelow(int folder, const std::vector<std::string>& parts, size_t count,
                                  const std::string& shown);

// Writes `relative` below `folder` (creating its folders), replacing a file of that
// name, never through a link. `relative` may not climb out of the folder. The mode
// applies before the file-creation mask; `shown` names the file in errors.
Status WriteFileBelow(int folder, std::string_view relative, std::string_view content, mode_t mode,
                      const std::string& shown);

// Replaces the file `path` in one step (a new file under a random name, renamed over
// the old one, which may be a link), without following a link at any level of the
// path. For files that must sit directly in a shared folder.
Status WriteFileNoFollow(const std::string& path, std::string_view content, mode_t mode);

}  // namespace brenlo::install
