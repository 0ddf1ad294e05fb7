/*
 * Returns the build version fixed at compile time, or a fallback when the build sets none.
 */
#include "cli/startup.h"

#ifndef BRENLO_BUILD_VERSION
#define BRENLO_BUILD_VERSION "0.0.0+unknown"
#endif

namespace brenlo::cli {

const char* BuildVersion() { return BRENLO_BUILD_VERSION; }

}  // namespace brenlo::cli
