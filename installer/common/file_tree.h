// A read-only tree of files carried inside the executable (the front end, the
// firewall tool): relative path -> content.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brenlo {

class FileTree {
 public:
  FileTree() = default;
  explicit FileTree(std::map<std::string, std::string_view> files) : files_(std::move(files)) {}

  // The content of a file given by its slash-separated path relative to the root.
  std::optional<std::string_view> Find(std::string_view path) const {
    auto it = files_.find(std::string(path));
    if (it == files_.end()) return std::nullopt;
    return it->second;
  }
  const std::map<std::string, std::string_view>& files() const { return files_; }
  bool empty() const { return files_.empty(); }

 private:
  std::map<std::string, std::string_view> files_;
};

}  // namespace brenlo
