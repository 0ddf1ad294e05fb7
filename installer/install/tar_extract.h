// Unpacking a gzip-compressed tar archive into a folder without ever leaving it.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace brenlo::install {

// Unpacks regular files and folders of the archive below the open folder `folder`
// (`shown` names it in errors). Entries whose last element is PLACEHOLDER or .gitkeep
// are skipped, as are entries whose cleaned name climbs out of the folder, links and
// devices. Files get their permission bits OR 0644 (never setuid, setgid or sticky).
// Every folder and file below is opened relative to its parent with O_NOFOLLOW.
Status ExtractTarGzInto(std::string_view archive, int folder, const std::string& shown);

// The same below the folder `target`, created when missing. The target must not be a
// link, nor lie below one, nor belong to another user.
Status ExtractTarGz(std::string_view archive, const std::string& target);

}  // namespace brenlo::install
