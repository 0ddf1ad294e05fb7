/*
 * Runs a full installation from an answers file in the foreground. The file is read and imported
 * into a wizard state, and an optional --components list replaces the module selection. Then the
 * payloads are unpacked, a console journal is opened and the install runner is executed with a
 * broadcaster nobody listens to. Afterwards the report is stored in the state under its write lock
 * and also written as HTML and ZIP files in a private folder. The journal is closed last, and the
 * result is the state's error text, if there is one.
 */
#include "cli/headless.h"

#include <sys/stat.h>

#include <ctime>

#include "answers/answers_file.h"
#include "cli/console_install.h"
#include "common/file_io.h"
#include "common/files.h"
#include "common/local_time.h"
#include "install/broadcaster.h"
#include "install/journal.h"
#include "report/report.h"
#include "wizard/text.h"

namespace brenlo::cli {
namespace {

// A rule of 38 copies of a box-drawing character. It is built in a loop because the character is a
// multi-byte UTF-8 string, not a single char.
const std::string kRule = [] {
  std::string rule;
  for (int i = 0; i < 38; ++i) rule += "━";
  return rule;
}();

void PrintBanner(std::ostream& out, const HeadlessRequest& request, std::string_view version) {
  out << kRule << "\n  Brenlo Installer — установка из файла конфигурации\n";
  out << "  Файл:   " << request.answers_path << "\n";
  out << "  Версия: " << version << "\n";
  if (!request.log_file.empty()) out << "  Журнал: " << request.log_file << "\n";
  out << kRule << "\n" << std::flush;
}


// The report as a page and an archive in the private report folder; their paths are
// printed, or why they could not be written.
void WriteReportFiles(const wizard::State& state, const HeadlessSetup& setup, std::ostream& out) {
  // chmod runs even after MakeDirs succeeds, so an existing folder with wider permissions is
  // tightened. If either step fails, no report file is written.
  if (Status dir = MakeDirs(setup.report_dir, 0700); !dir || ::chmod(setup.report_dir.c_str(), 0700) != 0) {
    out << "  Отчёт не сохранён: нет каталога " << setup.report_dir << (dir ? "" : ": " + dir.error()) << "\n";
    return;
  }
  const wizard::Report report = report::BuildReport(state, setup.config.report_probes);
  // A local timestamp to the second keeps the reports of different runs apart.
  const std::string base = setup.report_dir + "/brenlo-install-report-" + LocalTimeText(std::time(nullptr), "%Y%m%d-%H%M%S");
  const Status html = WriteFileAtomic(base + ".html", report::RenderHTML(report), 0600);
  out << (html ? "  Отчёт (HTML): " + base + ".html" : "  Отчёт (HTML) не сохранён: " + html.error()) << "\n";
  Result<std::string> zip = report::RenderZIP(report);
  const Status archive = zip ? WriteFileAtomic(base + ".zip", *zip, 0600) : zip.AsError();
  out << (archive ? "  Отчёт (ZIP):  " + base + ".zip" : "  Отчёт (ZIP) не сохранён: " + archive.error()) << "\n";
}

struct ComponentId {
  const char* id;
  bool wizard::ComponentSelection::*flag;
};

// Each identifier accepted by --components, with the selection flag it turns on; the lookup
// matches exactly and is case-sensitive.
constexpr ComponentId kComponentIds[] = {
    {"web_admin", &wizard::ComponentSelection::web_admin},
    {"wg_admin", &wizard::ComponentSelection::wg_admin},
    {"server_admin", &wizard::ComponentSelection::server_admin},
    {"firewall", &wizard::ComponentSelection::firewall},
    {"vpn_server", &wizard::ComponentSelection::vpn_server},
    {"zabbix", &wizard::ComponentSelection::zabbix},
    {"zabbix_proxy", &wizard::ComponentSelection::zabbix_proxy},
};

}  // namespace

Status ApplyComponentOverride(wizard::State& state, std::string_view list) {
  list = wizard::TrimSpace(list);
  if (list.empty()) return Status::Ok();
  // A fresh selection: the listed identifiers are turned on in it, and it then replaces the whole
  // previous selection instead of being merged with it.
  wizard::ComponentSelection selection;
  bool any = false;
  while (true) {
    const size_t comma = list.find(',');
    // Example: " web_admin, ,firewall" gives the items "web_admin", "" and "firewall"; the empty
    // item is skipped.
    const std::string_view item = wizard::TrimSpace(list.substr(0, comma));
    if (!item.empty()) {
      const ComponentId* known = nullptr;
      for (const ComponentId& component : kComponentIds) {
        if (item == component.id) known = &component;
      }
      if (known == nullptr) return Error{"неизвестный компонент \"" + std::string(item) + "\" в --components"};
      selection.*(known->flag) = true;
      any = true;
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  // A list made only of commas and blanks leaves the file's selection as it is.
  if (!any) return Status::Ok();
  auto write = state.WriteLock();
  state.components = selection;
  return Status::Ok();
}

Status RunHeadless(const HeadlessRequest& request, HeadlessSetup& setup) {
  Result<std::string> file = ReadFile(request.answers_path);
  if (!file) return Error{"чтение файла " + request.answers_path + ": " + file.error()};
  Result<std::unique_ptr<wizard::State>> imported = answers::Import(*file, request.answers_password);
  if (!imported) return imported.AsError();
  wizard::State& state = **imported;
  if (Status override = ApplyComponentOverride(state, request.components); !override) return override;

  std::ostream& out = *setup.out;
  PrintBanner(out, request, setup.version);
  if (Status unpacked = UnpackPayloads(setup.config, out); !unpacked) return unpacked;
  std::unique_ptr<install::Journal> journal = OpenConsoleJournal(request.log_file, setup.config, out);
  install::Broadcaster nobody;
  {
    install::Runner runner(state, &nobody, journal.get(), setup.runner);
    runner.Run();
  }
  wizard::Report report = report::BuildReport(state, setup.config.report_probes);
  std::string error;
  {
    auto write = state.WriteLock();
    state.report = std::move(report);
    // The error is copied while the lock is held, so the return below does not read the state
    // unlocked.
    error = state.error;
  }
  out << "\n";
  WriteReportFiles(state, setup, out);
  if (Status closed = journal->Close(); !closed) out << "  журнал: " << closed.error() << "\n";
  if (!error.empty()) return Error{error};
  return Status::Ok();
}

}  // namespace brenlo::cli
