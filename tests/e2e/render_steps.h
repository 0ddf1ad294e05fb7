// For the generators of the node tests: step scripts rendered as an installation
// would render them (nothing runs), each written to a file.
#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <string>

#include "install/runner.h"
#include "wizard/state.h"

namespace brenlo::e2e {

// Renders the steps `ids` in order on `state` (which keeps what the steps store) and
// writes each script to DIR/ID.sh; the first step that fails stops it with its error,
// before its folder is made.
inline Status RenderStepsTo(wizard::State& state, const std::filesystem::path& dir,
                            std::initializer_list<const char*> ids) {
  std::map<std::string, std::string> rendered;
  install::RunnerOptions options;
  options.render_only = true;
  options.rendered_scripts = &rendered;
  install::Runner runner(state, nullptr, nullptr, options);
  for (const char* id : ids) {
    if (Status status = install::FindStepOperation(options.operations, id)(runner); !status.ok()) return status;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / (std::string(id) + ".sh")) << rendered[id];
  }
  return Status::Ok();
}

// The same on a fresh state made from `data`.
inline Status RenderStepsTo(wizard::StateData data, const std::filesystem::path& dir,
                            std::initializer_list<const char*> ids) {
  wizard::State state(std::move(data));
  return RenderStepsTo(state, dir, ids);
}

}  // namespace brenlo::e2e
