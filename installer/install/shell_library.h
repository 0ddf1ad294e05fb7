// The bash library that step scripts get in front of their own code: waiting for the
// package manager's locks before apt-get, and the helpers that fetch runtime programs
// from the module repository.
#pragma once

#include <string>
#include <string_view>

namespace brenlo::install {

// The module repository address compiled into this build (CMake cache variable
// BRENLO_MODULE_REPO_URL). Nodes may override it in /etc/brenlo-update.conf, and
// scripts through the environment variable UPDATE_URL.
std::string_view BuiltInModuleRepoURL();

// Fixed places the library reads and writes on the node; tests point them into a
// temporary folder.
struct ShellLibraryOptions {
  std::string repo_url{BuiltInModuleRepoURL()};
  std::string update_conf = "/etc/brenlo-update.conf";
  std::string runtimes_dir = "/opt/brenlo-runtimes";
  std::string bin_dir = "/usr/local/bin";
};

// The library text, ending with a line end.
std::string ShellLibrary(const ShellLibraryOptions& options = {});

// Whether the script uses apt-get or one of the library's functions (a mention in a
// comment counts).
bool NeedsShellLibrary(std::string_view script);

// The script with the library inserted when it needs it: right after a "#!" line, or
// in front of a script that has none. A script that does not need it is unchanged.
std::string InsertShellLibrary(std::string script, const ShellLibraryOptions& options = {});

// One shell word that stands for the text exactly (single-quoted).
std::string ShellQuote(std::string_view text);

}  // namespace brenlo::install
