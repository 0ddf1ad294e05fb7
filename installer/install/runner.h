// The install runner: turns the wizard state into an installation. It prepares the
// state, builds the step list the state calls for, skips what an earlier run of the
// same plan completed, runs the rest in order and records every outcome in the
// progress file, the log and the state's runtime fields.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_tree.h"
#include "common/result.h"
#include "install/broadcaster.h"
#include "install/journal.h"
#include "install/log_sink.h"
#include "install/progress.h"
#include "install/script_runner.h"
#include "install/step_operations.h"
#include "wizard/json_text.h"
#include "wizard/state.h"

namespace brenlo::install {

// One entry of the step list.
struct InstallStep {
  std::string id;     // also the progress key and the step of its log lines
  std::string label;  // shown to the operator
  std::function<Status()> fn;  // the step's work, bound to the runner (use it while the runner lives)
  bool critical = false;  // a failure stops the installation
  std::string repair;  // non-critical steps: the command that installs it again
};

struct RunnerOptions {
  // Empty means kDefaultProgressPath.
  std::string progress_path;
  // When set, render-only runs keep every final script here by name.
  std::map<std::string, std::string>* rendered_scripts = nullptr;
  // Shell library places, temporary folder and render-only switch of step scripts.
  ShellLibraryOptions library;
  std::string temp_dir;
  std::optional<bool> render_only;
  // The step templates, by name; unset means the ones carried in the executable.
  const FileTree* templates = nullptr;
  // The work of each step by id; an id without an entry fails as not available.
  StepOperations operations = BuiltInStepOperations();
  // Time stamps of the progress file.
  UnixClock clock = UnixNow;
};

class Runner {
 public:
  using SteadyClock = std::chrono::steady_clock;

  // The broadcaster and the journal may be null. All must outlive the runner.
  Runner(wizard::State& state, Broadcaster* broadcaster, Journal* journal, RunnerOptions options = {});
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs one installation to its end or to its first critical failure. Never fails
  // itself: every result is in the state, the progress file and the log.
  void Run();

  // What an installation of this state would run, rendered and run by nothing:
  // prepares the state (so give the runner a copy), then renders every step of the
  // plan. Each step's scripts, or its error, under its id in plan order. The runner
  // must have been made with render_only set and a rendered_scripts map.
  struct Preview {
    std::vector<std::pair<std::string, std::string>> scripts;
    std::vector<std::pair<std::string, std::string>> errors;
  };
  Preview PreviewPlan();

  // Installs one component of the catalog (install/components/catalog.h) on a node
  // installed earlier, with the state as it stands: the front door's step (which only
  // makes sure nginx runs where the site exists), the login service's step unless that
  // is the component, then the component's own step. Each failure ends it at once:
  // "неизвестный компонент: ID", "компонент ID не поддерживает установку через
  // менеджер", "nginx/TLS: ...", "auth: ...", "NAME: ...".
  Status RunComponentInstall(std::string_view id);

  // The steps the current state calls for, in order; reads the state under the read
  // lock.
  std::vector<InstallStep> buildStepList();

  // For the step operations. Renders the template text (named by `name`) with the
  // data and runs it as the script `name`, whose output becomes log lines of that
  // step. Errors: "template parse: ...", "template render: ...", "exit status N",
  // "signal: NAME" or the temporary file's error.
  Status runScript(const std::string& name, std::string_view template_text, const wizard::Json& data);
  // The same with the step template of that name.
  Status runScript(const std::string& name, const wizard::Json& data);
  // The step template `template_name` run as the script `name` (steps that share one
  // template, such as the two OpenVPN listeners).
  Status runTemplate(const std::string& name, const std::string& template_name, const wizard::Json& data);

  // One runner message to the viewers, the state's log and the journal.
  void log(std::string_view level, std::string_view step, std::string_view text);

  wizard::State& state() { return state_; }
  LogTargets targets() const { return {broadcaster_, &state_, journal_}; }
  const ScriptRunOptions& scriptOptions() const { return script_options_; }
  std::string progressPath() const;

 private:
  // Migration, the firewall flag, derived names and the "running" fields, under the
  // write lock.
  void prepare();
  // The state and log updates when a critical step failed: the run ends here.
  void stopAtCriticalStep(const std::string& id, const std::string& error,
                          const wizard::List<wizard::StepOutcome>& failures, SteadyClock::time_point start);
  // Runs a rendered script of a step, with the state's secrets masked in the journal.
  Status runRendered(const std::string& name, std::string script);
  // The state and closing log lines of a run that went through every step.
  void finish(const wizard::List<wizard::StepOutcome>& failures, SteadyClock::time_point start);

  wizard::State& state_;
  Broadcaster* broadcaster_;
  Journal* journal_;
  RunnerOptions options_;
  ScriptRunOptions script_options_;
};

}  // namespace brenlo::install
