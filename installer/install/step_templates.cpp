#include "install/step_templates.h"

#include <map>
#include <optional>

#include "install/runtimes.h"
#include "install/template/template.h"

namespace brenlo::install {
namespace {

constexpr std::string_view kRuntimeMarker = "#brenlo:runtime ";
constexpr std::string_view kIncludeMarker = "#brenlo:include ";

// The snippet for a marker line, or nothing when the line is no marker.
std::optional<std::string> RuntimeSnippet(std::string_view line) {
  if (!line.starts_with(kRuntimeMarker)) return std::nullopt;
  line.remove_prefix(kRuntimeMarker.size());
  const size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view id = line.substr(0, blank);
  const std::string_view which = line.substr(blank + 1);
  if (which != "all" && which != "first") return std::nullopt;
  return RuntimeInstallSh(id, which == "all");
}

// The included source for a marker line, or nothing when the line is no marker.
std::optional<std::string> IncludedSource(std::string_view line, const FileTree& sources) {
  if (!line.starts_with(kIncludeMarker)) return std::nullopt;
  line.remove_prefix(kIncludeMarker.size());
  std::optional<std::string_view> text = sources.Find(line);
  if (!text) return std::nullopt;
  std::string out(*text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

}  // namespace

std::string AssembleStepTemplate(std::string_view text, const FileTree& sources) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (std::optional<std::string> snippet = RuntimeSnippet(line)) {
      out += *snippet;
    } else if (std::optional<std::string> included = IncludedSource(line, sources)) {
      out += *included;
    } else {
      out += line;
      if (end != std::string_view::npos) out += '\n';
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Assembled once, when first asked for (start-up checks every template); the texts
// live as long as the program.
const FileTree& EmbeddedTemplates() {
  static const std::map<std::string, std::string> texts = [] {
    std::map<std::string, std::string> out;
    for (const auto& [name, text] : CarriedTemplateSources().files()) out[name] = AssembleStepTemplate(text);
    return out;
  }();
  static const FileTree tree = [] {
    std::map<std::string, std::string_view> views;
    for (const auto& [name, text] : texts) views[name] = text;
    return FileTree(std::move(views));
  }();
  return tree;
}

}  // namespace brenlo::install
