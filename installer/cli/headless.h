// The install from an answers file, without the web interface and without a port: the
// file's state, an optional new module composition, the same install engine in the
// foreground with the journal on the console, and the report written to files the
// operator can open afterwards (headless, nobody else would ever see its credentials).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "cli/startup.h"
#include "common/result.h"
#include "install/runner.h"
#include "server/config.h"
#include "wizard/state.h"

namespace brenlo::cli {

// Where the report files go: private, beside the progress file.
inline constexpr char kHeadlessReportDir[] = "/var/lib/brenlo-installer/reports";

struct HeadlessSetup {
  std::ostream* out = nullptr;
  std::string version;
  // Payloads, journal path (the --log-file value), report probes; never listened on.
  server::Config config;
  install::RunnerOptions runner;
  std::string report_dir = kHeadlessReportDir;
};

// Replaces components with the listed identifiers (comma-separated, blanks around
// them allowed); an empty list, or one of blanks and commas, changes nothing. An
// unknown identifier: "неизвестный компонент \"ID\" в --components".
Status ApplyComponentOverride(wizard::State& state, std::string_view list);

// The whole headless run. Success only when the run ended without any error; else the
// error is the state's error text ("Step ... failed: ...", "Не установлено
// компонентов: N — см. отчёт") or why the file could not be used.
Status RunHeadless(const HeadlessRequest& request, HeadlessSetup& setup);

}  // namespace brenlo::cli
