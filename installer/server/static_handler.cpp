// The front-end files carried in the executable, served by URL path.
#include <string>
#include <vector>

#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

// Pairs a file-name ending with the Content-Type value sent for it.
struct TypeByExtension {
  std::string_view extension;
  std::string_view type;
};

// ContentType scans this table in order and takes the first suffix that matches; ".js" does not
// match "x.mjs", because that name does not end with ".js".
constexpr TypeByExtension kTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".txt", "text/plain; charset=utf-8"},
};

// Example: "app/main.css" gives "text/css; charset=utf-8"; a name with no listed ending gets
// "application/octet-stream".
std::string_view ContentType(std::string_view name) {
  for (const auto& [extension, type] : kTypes) {
    if (name.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

// The file path inside the tree for a URL path: "." and ".." segments resolved
// without climbing above the root, and folders answered by their index.html.
std::string TreePath(std::string_view url_path) {
  std::vector<std::string_view> parts;
  std::string_view rest = url_path;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Empty segments come from leading, doubled or trailing slashes and are dropped.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." at the root is dropped instead of climbing above it, so "/../a" resolves to "a".
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string path;
  for (std::string_view part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  // Example: "/" leaves no parts and gives "index.html"; "/docs/" gives "docs/index.html"; "/docs"
  // stays "docs", because only a trailing slash adds the index.
  if (path.empty() || url_path.ends_with('/')) path += path.empty() ? "index.html" : "/index.html";
  return path;
}

}  // namespace

Response HandleStatic(Core& core, const Request& request) {
  // A server without a configured web root answers every static path with 404.
  if (!core.config.web_root) return PlainText("404 page not found", 404);
  const std::string path = TreePath(request.path);
  std::optional<std::string_view> content = core.config.web_root->Find(path);
  if (!content) return PlainText("404 page not found", 404);
  Response response;
  // The type comes from the resolved path, so a folder answered by its index.html is served as
  // HTML.
  response.SetHeader("Content-Type", std::string(ContentType(path)));
  response.body = std::string(*content);
  return response;
}

}  // namespace brenlo::server
