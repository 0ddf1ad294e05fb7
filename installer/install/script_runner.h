// Running one rendered step script: the shell library goes in front when needed, the
// script is written to a private temporary file and run by bash, and its output
// becomes log lines of the step while it runs.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "common/result.h"
#include "install/log_sink.h"
#include "install/shell_library.h"

namespace brenlo::install {

// Largest piece of output read from the script at once; one piece is one log message.
inline constexpr size_t kScriptChunkSize = 32 * 1024;

struct ScriptRunOptions {
  LogTargets targets;
  // When set, render-only runs store each final script text here by name.
  std::map<std::string, std::string>* rendered_scripts = nullptr;
  ShellLibraryOptions library;
  // Folder of the temporary script file; empty means $TMPDIR, else /tmp.
  std::string temp_dir;
  // Unset means: the environment variable BRENLO_INSTALL_RENDER_ONLY is exactly "1".
  std::optional<bool> render_only;
};

// Runs the rendered script named name (the step of its log lines and its key in the
// rendered scripts). Blocks until bash ends. A failing script is "exit status N" or
// "signal: NAME"; a temporary file that cannot be written is that error.
Status RunRenderedScript(const ScriptRunOptions& options, const std::string& name, std::string script);

// Whether BRENLO_INSTALL_RENDER_ONLY asks for rendering without running.
bool RenderOnlyFromEnvironment();

}  // namespace brenlo::install
