// The report as a ZIP archive: the page first, then every file of the report under a
// name that stays inside the folder the archive is unpacked in, and never twice.
#include <set>
#include <vector>

#include "common/zip_writer.h"
#include "report/report.h"

namespace brenlo::report {
namespace {

// "name~2.ext", "name~3.ext", ... for the second and later entries of one name.
std::string UniqueName(const std::string& name, std::set<std::string>& taken) {
  if (taken.insert(name).second) return name;
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  const size_t cut = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1) ? dot : name.size();
  for (int n = 2;; ++n) {
    std::string candidate = name.substr(0, cut) + "~" + std::to_string(n) + name.substr(cut);
    if (taken.insert(candidate).second) return candidate;
  }
}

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

Result<std::string> RenderZIP(const wizard::Report& report) {
  std::vector<ZipEntry> entries{{.name = "report.html", .content = RenderHTML(report)}};
  std::set<std::string> taken{"report.html"};
  for (const wizard::ReportFile& file : report.files) {
    entries.push_back({.name = UniqueName(ArchiveEntryName(file.path), taken), .content = file.content});
  }
  return MakeZip(entries);
}

Result<std::string> BuildZIP(const wizard::State& state, const ReportProbes& probes) {
  return RenderZIP(BuildReport(state, probes));
}

}  // namespace brenlo::report
