// File trees carried inside the executable, generated at build time.
#pragma once

#include "common/file_tree.h"

namespace brenlo::embedded {

// The wizard front end: the files below web/, by their path there ("index.html",
// "assets/app.js").
const FileTree& WebRoot();

}  // namespace brenlo::embedded
