#include "common/embedded.h"

namespace brenlo::embedded {

// Generated trees: the module archives by module name, the updater by file name.
const FileTree& ModuleArchives();
const FileTree& UpdaterFiles();

std::string_view ModuleArchive(std::string_view name) {
  return ModuleArchives().Find(name).value_or(std::string_view());
}

std::string_view UpdaterScript() {
  return UpdaterFiles().Find("brenlo-update.sh").value_or(std::string_view());
}

}  // namespace brenlo::embedded
