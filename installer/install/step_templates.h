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
// first" replaced by RuntimeInstallSh(ID, all versions or the first only), and every
// line "#brenlo:include NAME" by the carried source NAME (shell functions that several
// steps share; an included text is not searched for markers itself). Other lines, and
// an include of a name that is not carried, stay as they are.
std::string AssembleStepTemplate(std::string_view text, const FileTree& sources = CarriedTemplateSources());

}  // namespace brenlo::install
