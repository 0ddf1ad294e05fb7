#include "install/tar_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/files.h"
#include "install/private_folder.h"
#include "install/tar_reader.h"

namespace brenlo::install {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens the target folder itself: created when missing, refused when it is a link or
// belongs to somebody else.
Result<UniqueFd> OpenTarget(const std::string& target) {
  Result<UniqueFd> dir = MakeFoldersNoFollow(target);
  if (!dir) return Error{"mkdir " + target + ": " + dir.error()};
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) return Error{Errno("stat " + target)};
  if (st.st_uid != ::geteuid()) return Error{"unsafe target folder " + target + ": owned by another user"};
  return dir;
}

Status ExtractFile(TarReader& in, int root, const std::vector<std::string>& parts, unsigned mode,
                   const std::string& shown) {
  Result<UniqueFd> parent = OpenFoldersBelow(root, parts, parts.size() - 1, shown);
  if (!parent) return parent.AsError();
  // Permission bits only: an archive cannot make a setuid program appear.
  UniqueFd file(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         (mode & 0777) | 0644));
  if (!file.valid()) return Error{Errno("open " + shown)};
  if (::fchmod(file.get(), (mode & 0777) | 0644) != 0) return Error{Errno("chmod " + shown)};
  std::array<char, 64 * 1024> block;
  for (;;) {
    Result<size_t> size = in.ReadData(block.data(), block.size());
    if (!size) return Error{"read " + shown + ": " + size.error()};
    if (*size == 0) return Status::Ok();
    if (Status w = WriteAll(file.get(), std::string_view(block.data(), *size)); !w) {
      return Error{shown + ": " + w.error()};
    }
  }
}

bool Skipped(const std::vector<std::string>& parts) {
  return parts.empty() || parts.back() == "PLACEHOLDER" || parts.back() == ".gitkeep";
}

}  // namespace

Status ExtractTarGzInto(std::string_view bytes, int folder, const std::string& target) {
  Result<TarReader> in = TarReader::Open(bytes);
  if (!in) return Wrap("gzip reader", in.AsError());
  for (;;) {
    Result<std::optional<TarEntry>> entry = in->Next();
    if (!entry) return Wrap("tar next", entry.AsError());
    if (!*entry) return Status::Ok();

    const std::string name = CleanPath((*entry)->path);
    const std::vector<std::string> parts = SplitPath(name);
    if (name.rfind("..", 0) == 0 || Skipped(parts)) continue;
    const std::string shown = target + "/" + name;
    const TarType type = (*entry)->type;
    if (type == TarType::kFile) {
      if (Status s = ExtractFile(*in, folder, parts, (*entry)->mode, shown); !s) return s;
    } else if (type == TarType::kFolder) {
      Result<UniqueFd> dir = OpenFoldersBelow(folder, parts, parts.size(), shown);
      if (!dir) return dir.AsError();
    }
  }
}

Status ExtractTarGz(std::string_view bytes, const std::string& target) {
  Result<UniqueFd> root = OpenTarget(target);
  if (!root) return root.AsError();
  return ExtractTarGzInto(bytes, root->get(), target);
}

}  // namespace brenlo::install
