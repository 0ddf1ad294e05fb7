// The proxy programs that are not taken from the distribution (Hysteria 2, Xray-core,
// sing-box, telemt): a fixed manifest of versions and the bash snippet that installs them on
// the node through the shell library's runtime functions.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace brenlo::install {

struct RuntimeSpec {
  std::string id;                        // also the program link /usr/local/bin/<id>
  std::vector<std::string> versions;     // the preferred (activated) one first
  std::string repo_name_template;        // with {version} and {arch}
  std::string archive;                   // raw, zip or targz
  std::string bin;                       // the executable's name inside an archive
  std::string unit_name;                 // unit file written with the runtime; may be empty
  std::string unit_text;
  // SHA-256 (hex) of each downloadable file by "VERSION/ARCH" (amd64, arm64). A file
  // without a value here is installed only when the operator allows unchecked files.
  std::map<std::string, std::string> sha256;
};

// The manifest, in its fixed order.
const std::vector<RuntimeSpec>& RuntimeManifest();

// The snippet that installs the runtime (every version when `all_versions`, else the
// first), activates the first version and writes its unit. For an id the manifest does
// not know, a single warning line.
std::string RuntimeInstallSh(std::string_view id, bool all_versions);

// The checksums ("amd64:HEX arm64:HEX") of a downloaded tool that is not a runtime
// (acme.sh): only what the operator pinned in the file BRENLO_RUNTIME_SUMS names, so
// such a file is refused unless it is pinned or unchecked files are allowed.
std::string ToolSums(std::string_view id, std::string_view version);

// A checksum the operator pinned: a line "ID VERSION ARCH SHA256" of the file
// BRENLO_RUNTIME_SUMS names (ARCH "any" for a file that serves every architecture).
struct Pin {
  std::string id, version, arch, sha256;
};
std::vector<Pin> PinnedSums();

// The SHA-256 (hex) pinned for ID VERSION ARCH; "" when there is none.
std::string PinnedSha256(std::string_view id, std::string_view version, std::string_view arch);

// Lays out the runtime files that an offline build carries; returns how many. This
// build carries none.
Result<int> MaterializeEmbeddedRuntimes();

}  // namespace brenlo::install
