// The report as a ZIP archive: the page first, then every file of the report under a
// name that stays inside the folder the archive is unpacked in, and never twice.
#include <set>
#include <vector>

#include "common/zip_writer.h"
#include "report/report.h"
#include "report/report_qr.h"

namespace brenlo::report {
namespace {

// Where the extension of an entry name starts: at the last dot of its last component
// unless that dot begins it (".hidden" has none), else at its end.
size_t ExtensionStart(const std::string& name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  return dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : name.size();
}

// "name~2.ext", "name~3.ext", ... for the second and later entries of one name.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
  if (taken.insert(name).second) return name;
  const size_t cut = ExtensionStart(name);
  for (int n = 2;; ++n) {
    std::string candidate = name.substr(0, cut) + "~" + std::to_string(n) + name.substr(cut);
    if (taken.insert(candidate).second) return candidate;
  }
}

// A file's QR code beside it: its entry name with ".svg" for its extension.
std::string QrEntryName(const std::string& entry) { return entry.substr(0, ExtensionStart(entry)) + ".svg"; }

}  // namespace

std::string ArchiveEntryName(std::string_view path) {
  std::string name;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string part(path.substr(start, end - start));
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") part = "__";
    for (char& c : part) {
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    }
    name += (name.empty() ? "" : "/") + part;
  }
  if (name.empty()) name = "_";
  return path.find('/') == std::string_view::npos ? "configs/" + name : name;
}

Result<std::string> RenderZIP(const wizard::Report& report, const std::string& qr_library) {
  const ReportQrCodes codes = DrawQrCodes(report, qr_library);
  std::vector<ZipEntry> entries{{.name = "report.html", .content = RenderHTMLWith(report, codes)}};
  std::set<std::string> taken{"report.html"};
  for (size_t i = 0; i < report.files.size(); ++i) {
    const std::string name = UniqueName(ArchiveEntryName(report.files[i].path), taken);
    entries.push_back({.name = name, .content = report.files[i].content});
    if (!codes.svg[i].empty()) entries.push_back({.name = UniqueName(QrEntryName(name), taken), .content = codes.svg[i]});
  }
  return MakeZip(entries);
}

Result<std::string> BuildZIP(const wizard::State& state, const ReportProbes& probes) {
  return RenderZIP(BuildReport(state, probes), probes.qr_library);
}

}  // namespace brenlo::report
