// Unpacking a gzip-compressed tar archive into a folder without ever leaving it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo::install {

// Lexical cleaning of a slash-separated path: "." elements removed, ".." resolved
// against the element before it, repeated "/" collapsed; "" becomes ".".
std::string CleanPath(std::string_view path);

// Unpacks regular files and folders of the archive below `target`. Entries whose last
// element is PLACEHOLDER or .gitkeep are skipped, as are entries whose cleaned name
// climbs out of the target, links and devices. Files get their mode OR 0644.
//
// /tmp is shared with every local user, so nothing here follows a symbolic link: the
// target must not be one, and every folder and file below it is opened relative to
// its parent with O_NOFOLLOW. A target folder owned by another user is refused.
Status ExtractTarGz(std::string_view archive, const std::string& target);

// Writes a file, replacing one of the same name, without following a symbolic link at
// the path; the mode applies before the process's file-creation mask.
Status WriteFileNoFollow(const std::string& path, std::string_view content, unsigned mode);

// Creates a folder and its parents (mode 0755) without following symbolic links below
// the first existing ancestor that is not a symbolic link itself. Returns an open
// descriptor of the folder, which the caller closes.
Result<int> MakeFoldersNoFollow(const std::string& path);

}  // namespace brenlo::install
