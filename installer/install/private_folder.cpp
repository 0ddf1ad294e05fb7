/*
 * Creates folders and writes files in shared places by walking each path one element at a time
 * through open folder descriptors, opening each element with O_NOFOLLOW so that a planted link
 * makes the open fail instead of redirecting it. CleanPath and SplitPath turn a path into
 * elements, and MakeFoldersNoFollow and OpenFoldersBelow chain OpenChildFolder from a starting
 * descriptor. The writers create files with O_EXCL, so an entry that reappears under the name
 * makes the write fail rather than be written through.
 */
#include "install/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include "common/files.h"
#include "generate/random.h"

namespace brenlo::install {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Twelve random hex digits for names that another user must not guess ahead.
std::string RandomSuffix() {
  std::array<unsigned char, 6> bytes{};
  // When the generator fails, std::random_device fills the bytes instead, so a name is still
  // produced; each byte gives two digits, high nibble first, so 0x3f gives "3f".
  if (!generate::ReadRandom(bytes).ok()) {
    std::random_device device;
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char b : bytes) out += {kHex[b >> 4], kHex[b & 15]};
  return out;
}

// Opens (creating when missing) the folder `name` below `parent`, never through a link.
Result<UniqueFd> OpenChildFolder(int parent, const std::string& name, const std::string& shown) {
  // EEXIST is accepted so existing folders are reused; whether that entry really is a folder is
  // settled by the openat below, which fails on a link (O_NOFOLLOW) or on a file (O_DIRECTORY).
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Error{Errno("mkdir " + shown)};
  UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return Error{Errno("open " + shown)};
  return fd;
}

// Removes the entry `name` of `parent` with everything below it, never following a
// link. Best effort: what cannot be removed stays.
void RemoveTreeAt(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0) return;
  UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return;
  // All names are collected before anything is removed. fdopendir gets a duplicate because
  // closedir closes the descriptor it owns, and folder is still needed for the recursive calls.
  std::vector<std::string> children;
  if (DIR* dir = ::fdopendir(::dup(folder.get()))) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") children.push_back(child);
    }
    ::closedir(dir);
  }
  for (const std::string& child : children) RemoveTreeAt(folder.get(), child);
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

Error Unsafe(const std::string& shown, const std::string& why) {
  return Error{"unsafe folder " + shown + ": " + why};
}

}  // namespace

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = path.find('/', start);
    const size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> out;
  for (const std::string& part : SplitPath(path)) {
    if (part == ".") continue;
    // A ".." cancels the element before it; at the top of a rooted path it is dropped, while a
    // relative path keeps it: "/a/../../b" gives "/b" and "../a/../x" gives "../x".
    if (part == "..") {
      if (!out.empty() && out.back() != "..") out.pop_back();
      else if (!rooted) out.push_back("..");
      continue;
    }
    out.push_back(part);
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < out.size(); ++i) cleaned += (i ? "/" : "") + out[i];
  return cleaned.empty() ? "." : cleaned;
}

Result<UniqueFd> MakeFoldersNoFollow(const std::string& path) {
  const std::string cleaned = CleanPath(path);
  UniqueFd current(::open(cleaned.front() == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return Error{Errno(cleaned)};
  for (const std::string& part : SplitPath(cleaned)) {
    Result<UniqueFd> next = OpenChildFolder(current.get(), part, cleaned);
    if (!next) return next.AsError();
    current = std::move(*next);
  }
  return current;
}

Result<UniqueFd> RecreatePrivateFolder(const std::string& root, std::string_view name) {
  const std::string folder(name);
  const std::string shown = root + "/" + folder;
  Result<UniqueFd> parent = MakeFoldersNoFollow(root);
  if (!parent) return parent.AsError();
  const int at = parent->get();
  struct stat old {};
  if (::fstatat(at, folder.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    // Moved aside first, so that nobody can refill it while it is removed; what
    // another user left there is theirs to clean up.
    std::string aside;
    int moved = -1;
    // With RENAME_NOREPLACE the move fails rather than overwrite an entry that already has the
    // random name; only that EEXIST case is retried with a fresh suffix, at most eight times.
    for (int attempt = 0; attempt < 8 && moved != 0; ++attempt) {
      aside = "." + folder + ".old-" + RandomSuffix();
      moved = ::renameat2(at, folder.c_str(), at, aside.c_str(), RENAME_NOREPLACE);
      if (moved != 0 && errno != EEXIST) break;
    }
    if (moved != 0) return Unsafe(shown, Errno("cannot move the existing entry away"));
    if (old.st_uid == ::geteuid()) RemoveTreeAt(at, aside);
  } else if (errno != ENOENT) {
    return Unsafe(shown, Errno("stat"));
  }
  // mkdirat fails if anything took the name after the move, so an entry planted in between is
  // never reused. The requested 0700 is still reduced by the file-creation mask, and fchmod below
  // sets it exactly.
  if (::mkdirat(at, folder.c_str(), 0700) != 0) return Unsafe(shown, Errno("cannot create it afresh"));
  UniqueFd fd(::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return Unsafe(shown, Errno("cannot open it"));
  if (st.st_uid != ::geteuid() || ::fchmod(fd.get(), 0700) != 0) {
    return Unsafe(shown, "another user took the name while it was created");
  }
  return fd;
}

Result<UniqueFd> OpenFoldersBelow(int folder, const std::vector<std::string>& parts, size_t count,
                                  const std::string& shown) {
  UniqueFd current(::dup(folder));
  if (!current.valid()) return Error{Errno("open " + shown)};
  for (size_t i = 0; i < count; ++i) {
    Result<UniqueFd> next = OpenChildFolder(current.get(), parts[i], shown);
    if (!next) return next.AsError();
    current = std::move(*next);
  }
  return current;
}

Status WriteFileBelow(int folder, std::string_view relative, std::string_view content, mode_t mode,
                      const std::string& shown) {
  const std::string cleaned = CleanPath(relative);
  // "." and anything still starting with ".." after cleaning are refused; for example "a/../../b"
  // cleans to "../b". A leading slash does not escape, because SplitPath drops it: "/x/y" is
  // written at x/y below folder.
  if (cleaned == "." || cleaned.rfind("..", 0) == 0) return Error{"entry " + std::string(relative) + " leaves the folder"};
  const std::vector<std::string> parts = SplitPath(cleaned);
  Result<UniqueFd> parent = OpenFoldersBelow(folder, parts, parts.size() - 1, shown);
  if (!parent) return parent.AsError();
  const char* name = parts.back().c_str();
  ::unlinkat(parent->get(), name, 0);
  UniqueFd file(::openat(parent->get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return Error{Errno("open " + shown)};
  if (Status written = WriteAll(file.get(), content); !written) return Error{shown + ": " + written.error()};
  return Status::Ok();
}

Status WriteFileNoFollow(const std::string& path, std::string_view content, mode_t mode) {
  const std::string cleaned = CleanPath(path);
  const size_t slash = cleaned.rfind('/');
  // dir is the part before the last slash: "/etc/x" gives "/", "a/b/c" gives "a/b" and "c" gives
  // "."; with no slash, slash + 1 wraps npos to 0, so name is the whole path.
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : cleaned.substr(0, slash));
  Result<UniqueFd> parent = MakeFoldersNoFollow(dir);
  if (!parent) return parent.AsError();
  const std::string name = cleaned.substr(slash + 1);
  const std::string temp = "." + name + ".tmp-" + RandomSuffix();
  UniqueFd file(::openat(parent->get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file.valid()) return Error{Errno("open " + path)};
  Status written = WriteAll(file.get(), content);
  if (!written) written = Error{path + ": " + written.error()};
  // renameat swaps the entry at name in one step without following it, so a link there is
  // replaced, not written through; after any failure the temporary file is unlinked.
  if (written && ::renameat(parent->get(), temp.c_str(), parent->get(), name.c_str()) != 0) {
    written = Error{Errno("rename " + path)};
  }
  if (!written) ::unlinkat(parent->get(), temp.c_str(), 0);
  return written;
}

}  // namespace brenlo::install
