#include "install/tar_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "install/tar_reader.h"

namespace brenlo::install {
namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

std::vector<std::string> Split(std::string_view path) {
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

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Opens (creating when missing) the folder `name` below `parent`, never through a link.
Result<Fd> OpenChildFolder(int parent, const std::string& name, const std::string& shown) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Error{Errno("mkdir " + shown)};
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error{Errno("open " + shown)};
  return Fd(fd);
}

// Opens the target folder itself: created when missing, refused when it is a link or
// belongs to somebody else.
Result<Fd> OpenTarget(const std::string& target) {
  Result<int> dir = MakeFoldersNoFollow(target);
  if (!dir) return Error{"mkdir " + target + ": " + dir.error()};
  Fd fd(*dir);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Error{Errno("stat " + target)};
  if (st.st_uid != ::geteuid()) return Error{"unsafe target folder " + target + ": owned by another user"};
  return fd;
}

// Opens the folder that holds `parts` (all but the last element), creating it.
Result<Fd> OpenParent(int root, const std::vector<std::string>& parts, size_t count, const std::string& shown) {
  Fd current(::dup(root));
  for (size_t i = 0; i < count; ++i) {
    Result<Fd> next = OpenChildFolder(current.get(), parts[i], shown);
    if (!next) return next.AsError();
    current = std::move(*next);
  }
  return current;
}

Status WriteAll(int fd, const void* data, size_t size, const std::string& shown) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{Errno("write " + shown)};
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return Status::Ok();
}

Status ExtractFile(TarReader& in, int root, const std::vector<std::string>& parts, unsigned mode,
                   const std::string& shown) {
  Result<Fd> parent = OpenParent(root, parts, parts.size() - 1, shown);
  if (!parent) return parent.AsError();
  Fd file(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                   (mode & 07777) | 0644));
  if (file.get() < 0) return Error{Errno("open " + shown)};
  std::array<char, 64 * 1024> block;
  for (;;) {
    Result<size_t> size = in.ReadData(block.data(), block.size());
    if (!size) return Error{"read " + shown + ": " + size.error()};
    if (*size == 0) return Status::Ok();
    if (Status w = WriteAll(file.get(), block.data(), *size, shown); !w) return w;
  }
}

bool Skipped(const std::vector<std::string>& parts) {
  return parts.empty() || parts.back() == "PLACEHOLDER" || parts.back() == ".gitkeep";
}

}  // namespace

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string> out;
  for (const std::string& part : Split(path)) {
    if (part == ".") continue;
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

Result<int> MakeFoldersNoFollow(const std::string& path) {
  const std::string cleaned = CleanPath(path);
  Fd current(::open(cleaned.front() == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current.get() < 0) return Error{Errno(cleaned)};
  for (const std::string& part : Split(cleaned)) {
    Result<Fd> next = OpenChildFolder(current.get(), part, cleaned);
    if (!next) return next.AsError();
    current = std::move(*next);
  }
  return current.release();
}

Status WriteFileNoFollow(const std::string& path, std::string_view content, unsigned mode) {
  const std::string cleaned = CleanPath(path);
  const size_t slash = cleaned.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : cleaned.substr(0, slash));
  Fd parent(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return Error{Errno("open " + dir)};
  const std::string name = cleaned.substr(slash + 1);
  // A fresh file (created with the mode) replaces whatever stood there, a link included.
  const std::string temp = "." + name + ".tmp" + std::to_string(::getpid());
  ::unlinkat(parent.get(), temp.c_str(), 0);
  Fd file(::openat(parent.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) return Error{Errno("open " + path)};
  Status written = WriteAll(file.get(), content.data(), content.size(), path);
  if (written && ::renameat(parent.get(), temp.c_str(), parent.get(), name.c_str()) != 0) {
    written = Error{Errno("rename " + path)};
  }
  if (!written) ::unlinkat(parent.get(), temp.c_str(), 0);
  return written;
}

Status ExtractTarGz(std::string_view bytes, const std::string& target) {
  Result<Fd> root = OpenTarget(target);
  if (!root) return root.AsError();
  Result<TarReader> in = TarReader::Open(bytes);
  if (!in) return Wrap("gzip reader", in.AsError());
  for (;;) {
    Result<std::optional<TarEntry>> entry = in->Next();
    if (!entry) return Wrap("tar next", entry.AsError());
    if (!*entry) return Status::Ok();

    const std::string name = CleanPath((*entry)->path);
    const std::vector<std::string> parts = Split(name);
    if (name.rfind("..", 0) == 0 || Skipped(parts)) continue;
    const std::string shown = target + "/" + name;
    const TarType type = (*entry)->type;
    if (type == TarType::kFile) {
      if (Status s = ExtractFile(*in, root->get(), parts, (*entry)->mode, shown); !s) return s;
    } else if (type == TarType::kFolder) {
      Result<Fd> dir = OpenParent(root->get(), parts, parts.size(), shown);
      if (!dir) return dir.AsError();
    }
  }
}

}  // namespace brenlo::install
