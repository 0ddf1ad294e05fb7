// The final report of an installation: what was set up and how to reach it (the node,
// its users, each installed service, the client files to hand out, the module
// versions found on the node and the steps that failed), and its HTML page and ZIP
// archive. Built from the current state each time, so it always shows what is there.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "report/qr_library.h"
#include "wizard/state.h"

namespace brenlo::report {

// Where the node is probed; tests point them at a folder of their own.
struct ReportProbes {
  std::string modules_root = "/opt";  // the modules' folders, each with a VERSION file
  std::string cluster_agent = "/usr/local/bin/brenlo-cluster-agent";
  int time_limit_ms = 3000;  // for the cluster agent's "version"
  std::string qr_library = kQrLibrary;  // what the QR codes of the page and the archive are drawn with
};

// The administration modules' versions on the node, by module name, then the cluster
// agent's. Reads files and runs the agent (with a time limit); takes no lock.
std::vector<wizard::ReportVersion> InstalledVersions(const ReportProbes& probes = {});

// The report. The node is probed first, without the state's lock, so a hung probe
// never holds up the wizard; the rest is built under the read lock.
wizard::Report BuildReport(const wizard::State& state, const ReportProbes& probes = {});

// The report of state data the caller holds locked, with versions probed before.
wizard::Report BuildReportLocked(const wizard::StateData& state, std::vector<wizard::ReportVersion> versions);

// The self-contained page ("Brenlo Installer — Отчёт"): every value HTML-escaped, and
// beside each file marked "qr" its QR code as an inline SVG (without the library, one
// quiet line says which package draws them).
std::string BuildHTML(const wizard::State& state, const ReportProbes& probes = {});
std::string RenderHTML(const wizard::Report& report, const std::string& qr_library = kQrLibrary);

// The archive: report.html, then each file of the report under a name that cannot
// leave the archive's folder, a repeated name made unique ("name~2.ext"), a file's QR
// code right after it as "name.svg". Deflate, and every entry carries the same fixed
// time (1980-01-01 00:00), so no time leaks.
Result<std::string> BuildZIP(const wizard::State& state, const ReportProbes& probes = {});
Result<std::string> RenderZIP(const wizard::Report& report, const std::string& qr_library = kQrLibrary);

// "&", "'", "<", ">" and the double quote as entities; nothing else changes.
std::string EscapeHTML(std::string_view text);

// One row of the system table.
std::string Row(std::string_view label, std::string_view value);

// The entry name of a report file in the archive: a name without "/" goes under
// "configs/"; a leading "/" goes. Empty and "." components are dropped, ".." becomes
// "__", a backslash or control character "_", so no name climbs out of the folder it
// is unpacked in.
std::string ArchiveEntryName(std::string_view path);

}  // namespace brenlo::report
