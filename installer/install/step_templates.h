// The step templates as the installer runs them: the files carried in the executable,
// with each runtime marker line replaced by the runtime's installation snippet.
#pragma once

#include <string>
#include <string_view>

#include "common/file_tree.h"

namespace brenlo::install {

// The carried template files, as written (generated at build time).
const FileTree& CarriedTemplateSources();

// The template text with every line "#brenlo:runtime ID all" or "#brenlo:runtime ID
// first" replaced by RuntimeInstallSh(ID, all versions or the first only). Other
// lines stay as they are.
std::string AssembleStepTemplate(std::string_view text);

}  // namespace brenlo::install
