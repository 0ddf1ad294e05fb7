// Test helpers: one step of this build rendered (never run) for a given state, and
// the checks every rendered script must pass.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/subprocess.h"
#include "install/runner.h"
#include "wizard/json_text.h"
#include "unit/template/bash_helpers.h"

namespace brenlo::install::testing {

struct Rendered {
  Status status;
  std::string script;  // with the shell library, as the node would run it
};

// Runs the step's operation on `state` with a runner that only renders; what the step
// stores back lands in `state`.
inline Rendered RenderStepOn(wizard::State& state, const std::string& id) {
  std::map<std::string, std::string> scripts;
  RunnerOptions options;
  options.render_only = true;
  options.rendered_scripts = &scripts;
  Runner runner(state, nullptr, nullptr, options);
  const StepOperations operations = BuiltInStepOperations();
  const auto operation = operations.find(id);
  if (operation == operations.end()) return {Error{"no operation for " + id}, ""};
  Rendered out{operation->second(runner), ""};
  if (auto it = scripts.find(id); it != scripts.end()) out.script = it->second;
  return out;
}

// The same on a copy of the state.
inline Rendered RenderStep(const wizard::StateData& data, const std::string& id) {
  wizard::State state(data);
  return RenderStepOn(state, id);
}

// bash -n and shellcheck (errors and warnings) of a rendered script; "" when clean.
inline std::string ScriptProblems(const std::string& script) {
  TempDir dir;
  dir.Write("step.sh", script);
  std::string problems;
  const auto syntax = RunIn(dir.path(), {"bash", "-n", "step.sh"});
  if (!syntax.ok) problems += "bash -n: " + syntax.err;
  const auto lint = RunIn(dir.path(), {"shellcheck", "-s", "bash", "-S", "warning", "step.sh"});
  if (!lint.ok) problems += "shellcheck: " + lint.out + lint.err;
  return problems;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The body of the here-document `word` (written <<'WORD') in a rendered script; "" when
// the script has none.
inline std::string HereDocBody(const std::string& script, const std::string& word) {
  const std::string open = "<<'" + word + "'\n";
  const size_t start = script.find(open);
  if (start == std::string::npos) return "";
  const size_t body = script.find('\n', start) + 1;
  const size_t end = script.find("\n" + word + "\n", body - 1);
  if (end == std::string::npos) return "";
  return script.substr(body, end + 1 - body);
}

// The pins file the operator names with BRENLO_RUNTIME_SUMS, set while this lives.
class PinsFile {
 public:
  explicit PinsFile(const std::string& text) {
    dir_.Write("sums.txt", text);
    setenv("BRENLO_RUNTIME_SUMS", dir_.File("sums.txt").c_str(), 1);
  }
  ~PinsFile() { unsetenv("BRENLO_RUNTIME_SUMS"); }
  PinsFile(const PinsFile&) = delete;
  PinsFile& operator=(const PinsFile&) = delete;

 private:
  TempDir dir_;
};

// A YAML or TOML text as JSON, read by Python's own parsers (what the programs that
// read these files would see); the parser's error fails the test.
inline std::string ConfigAsJson(const std::string& text, const std::string& format) {
  TempDir dir;
  dir.Write("config", text);
  const std::string load = format == "yaml" ? "import yaml; data = yaml.safe_load(open('config'))"
                                            : "import tomllib; data = tomllib.load(open('config', 'rb'))";
  const auto out = RunIn(dir.path(), {"python3", "-c", "import json\n" + load + "\nprint(json.dumps(data))"});
  EXPECT_TRUE(out.ok) << out.err << "\n" << text;
  return out.out;
}

inline std::string YamlAsJson(const std::string& yaml) { return ConfigAsJson(yaml, "yaml"); }

inline wizard::Json ParsedJson(const std::string& text) {
  Result<wizard::Json> parsed = wizard::ParseJson(text);
  EXPECT_TRUE(parsed.ok()) << (parsed.ok() ? "" : parsed.error()) << "\n" << text;
  return parsed.ok() ? *parsed : wizard::Json();
}

}  // namespace brenlo::install::testing
