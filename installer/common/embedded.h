// Files and archives carried inside the executable, generated at build time.
#pragma once

#include <string_view>

#include "common/file_tree.h"

namespace brenlo::embedded {

// The wizard front end: the files below web/, by their path there ("index.html",
// "assets/app.js").
const FileTree& WebRoot();

// The source archive (gzip tar) of an administration module, by its folder name under
// modules/ ("wg-admin", "brenlo-common", ...). Empty when that folder holds no source
// yet, and for a name that is no module.
std::string_view ModuleArchive(std::string_view name);

// The module updater script; empty while the build has none.
std::string_view UpdaterScript();

// The firewall-sync tool: the files below firewall_src/, by their path there
// ("firewall-sync.sh").
const FileTree& FirewallSource();

}  // namespace brenlo::embedded
