/*
 * Runs an installation as a list of steps. prepare sets up the state under the write lock, and
 * buildStepList wraps the state's plan into steps whose work calls back into this runner. Run
 * executes them in order, skipping ids that the progress file, keyed by the plan hash, marks done.
 * A critical failure ends the run through stopAtCriticalStep; otherwise finish records the
 * non-critical failures. Step scripts all pass through runRendered, where the journal learns the
 * state's secrets before the script runs.
 */
#include "install/runner.h"

#include <chrono>
#include <exception>

#include "install/migration.h"
#include "install/step_list.h"
#include "install/template/template.h"
#include "wizard/state_secrets.h"

namespace brenlo::install {
namespace {

using wizard::StepOutcome;

double SecondsSince(Runner::SteadyClock::time_point start) {
  return std::chrono::duration<double>(Runner::SteadyClock::now() - start).count();
}

// A step's work; an exception that slips out of it fails that step instead of ending
// the install thread with the state left "installing".
Status RunStep(const InstallStep& step) {
  try {
    return step.fn();
  } catch (const std::exception& e) {
    return Error{"step " + step.id + ": " + e.what()};
  } catch (...) {
    return Error{"step " + step.id + ": unknown exception"};
  }
}

}  // namespace

Runner::Runner(wizard::State& state, Broadcaster* broadcaster, Journal* journal, RunnerOptions options)
    : state_(state), broadcaster_(broadcaster), journal_(journal), options_(std::move(options)) {
  // script_options_ is filled once here, so later changes to options_ do not reach the script
  // runner.
  script_options_.targets = targets();
  script_options_.rendered_scripts = options_.rendered_scripts;
  script_options_.library = options_.library;
  script_options_.temp_dir = options_.temp_dir;
  script_options_.render_only = options_.render_only;
}

std::string Runner::progressPath() const {
  return options_.progress_path.empty() ? std::string(kDefaultProgressPath) : options_.progress_path;
}

void Runner::log(std::string_view level, std::string_view step, std::string_view text) {
  Log(targets(), level, step, text);
}

void Runner::prepare() {
  auto lock = state_.WriteLock();
  migrateToLegacyLocked(state_);
  // A VPN server always brings the firewall with it; this is set before names are derived and
  // before any plan is built from the state.
  if (state_.components.vpn_server) state_.components.firewall = true;
  DeriveNamesLocked(state_);
  state_.installing = true;
  state_.done = false;
  state_.error.clear();
}

std::vector<InstallStep> Runner::buildStepList() {
  std::vector<StepPlanEntry> plan;
  {
    auto lock = state_.ReadLock();
    plan = BuildStepPlanLocked(state_);
  }
  std::vector<InstallStep> steps;
  steps.reserve(plan.size());
  for (StepPlanEntry& entry : plan) {
    StepOperation operation = FindStepOperation(options_.operations, entry.id);
    steps.push_back(InstallStep{std::move(entry.id), std::move(entry.label),
                                [this, operation = std::move(operation)] { return operation(*this); },
                                entry.critical, std::move(entry.repair)});
  }
  return steps;
}

Runner::Preview Runner::PreviewPlan() {
  prepare();
  Preview preview;
  std::map<std::string, std::string>* rendered = script_options_.rendered_scripts;
  for (const InstallStep& step : buildStepList()) {
    // The map is cleared before each step, so it holds only that step's scripts. A single script
    // is taken as is, several are joined in name order, each under a "# ---- name ----" header,
    // and a step that rendered none gets an empty entry.
    if (rendered) rendered->clear();
    if (const Status result = RunStep(step); !result.ok()) {
      preview.errors.emplace_back(step.id, result.error());
      continue;
    }
    std::string scripts;
    if (rendered && rendered->size() == 1) scripts = rendered->begin()->second;
    for (const auto& [name, text] : rendered && rendered->size() > 1 ? *rendered : std::map<std::string, std::string>{}) {
      scripts += "# ---- " + name + " ----\n" + text;
    }
    preview.scripts.emplace_back(step.id, std::move(scripts));
  }
  return preview;
}

void Runner::Run() {
  prepare();
  const SteadyClock::time_point start = SteadyClock::now();
  const LogTargets out = targets();
  Log(out, "step", "start", "━━━ Начало установки ━━━");

  std::vector<InstallStep> steps = buildStepList();
  std::vector<std::string> ids;
  for (const InstallStep& step : steps) ids.push_back(step.id);
  // The hash covers this plan's ids, so a state that now yields a different set of steps ignores
  // the stored progress and runs every step.
  Progress progress = LoadProgress(progressPath(), ConfigHash(ids), options_.clock);

  wizard::List<StepOutcome> failures;
  int skipped = 0;
  for (const InstallStep& step : steps) {
    const char* label = step.label.c_str();
    if (progress.IsDone(step.id)) {
      Logf(out, "info", step.id, "↷ %s — уже выполнен, пропускаем", label);
      ++skipped;
      continue;
    }
    Log(out, "step", step.id, "▶ " + step.label);
    // No state lock is held here: the operation takes what it needs itself.
    const Status result = RunStep(step);
    if (result.ok()) {
      progress.MarkDone(step.id);
      Logf(out, "success", step.id, "✓ %s — готово", label);
      continue;
    }
    // The time field starts at 0; MarkFailed stamps its own copy, so the copy kept in failures
    // keeps 0.
    StepOutcome failure{step.id, step.label, step.critical, result.error(), step.repair, 0};
    progress.MarkFailed(failure);
    failures.push_back(std::move(failure));
    // A critical failure is written to the progress file too, so a rerun of the same plan skips
    // the steps done before it and retries this one.
    if (step.critical) {
      stopAtCriticalStep(step.id, result.error(), failures, start);
      return;
    }
    Logf(out, "error", step.id, "✗ %s не установлен: %s", label, result.error().c_str());
    Logf(out, "info", step.id, "  установка продолжается; починить вручную: %s", step.repair.c_str());
  }

  if (skipped > 0) Logf(out, "info", "done", "Пропущено ранее выполненных шагов: %d", skipped);
  finish(failures, start);
}

void Runner::stopAtCriticalStep(const std::string& id, const std::string& error,
                                const wizard::List<StepOutcome>& failures, SteadyClock::time_point start) {
  const LogTargets out = targets();
  Logf(out, "error", id, "✗ Ошибка: %s", error.c_str());
  {
    // done stays false here, unlike in finish, which tells a stopped run apart from a finished run
    // with failures.
    auto lock = state_.WriteLock();
    state_.error = "Step " + id + " failed: " + error;
    state_.step_failures = failures;
    state_.installing = false;
  }
  Logf(out, "error", "done", "━━━ Установка прервана на критическом шаге (%.0fs) ━━━", SecondsSince(start));
}

void Runner::finish(const wizard::List<StepOutcome>& failures, SteadyClock::time_point start) {
  {
    auto lock = state_.WriteLock();
    // When nothing failed, error stays as prepare cleared it; otherwise it gives the count, and
    // step_failures holds the details.
    state_.installing = false;
    state_.done = true;
    state_.step_failures = failures;
    if (!failures.empty()) {
      state_.error = "Не установлено компонентов: " + std::to_string(failures.size()) + " — см. отчёт";
    }
  }
  const LogTargets out = targets();
  const double elapsed = SecondsSince(start);
  if (failures.empty()) {
    Logf(out, "step", "done", "━━━ Установка завершена за %.0fs ━━━", elapsed);
    return;
  }
  Logf(out, "error", "done", "━━━ Установка завершена за %.0fs, но %d компонент(ов) не встало ━━━", elapsed,
       static_cast<int>(failures.size()));
  for (const StepOutcome& failure : failures) {
    Logf(out, "error", "done", "  • %s — %s", failure.label.c_str(), failure.error.c_str());
  }
}

Status Runner::runScript(const std::string& name, std::string_view template_text, const wizard::Json& data) {
  // A parse error ends the call before rendering, and a render error ends it before anything runs.
  Result<Template> parsed = ParseTemplate(name, template_text);
  if (!parsed.ok()) return parsed.AsError();
  Result<std::string> script = parsed->Render(data);
  if (!script.ok()) return script.AsError();
  return runRendered(name, std::move(*script));
}

Status Runner::runScript(const std::string& name, const wizard::Json& data) { return runTemplate(name, name, data); }

Status Runner::runTemplate(const std::string& name, const std::string& template_name, const wizard::Json& data) {
  const FileTree& templates = options_.templates ? *options_.templates : EmbeddedTemplates();
  Result<std::string> script = RenderNamed(templates, template_name, data);
  if (!script.ok()) return script.AsError();
  return runRendered(name, std::move(*script));
}

Status Runner::runRendered(const std::string& name, std::string script) {
  // Steps generate passwords and keys as they go: the journal learns each before a
  // script could print it.
  if (journal_) {
    // The secrets are copied under the read lock, which is released before Redact and before the
    // script runs.
    std::vector<std::string> secrets;
    {
      auto lock = state_.ReadLock();
      secrets = wizard::SecretTexts(state_);
    }
    journal_->Redact(secrets);
  }
  return RunRenderedScript(script_options_, name, std::move(script));
}

}  // namespace brenlo::install
