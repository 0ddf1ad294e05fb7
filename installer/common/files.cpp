/*
 * Provides folder creation, path splitting and descriptor writes, with errors naming the failing
 * operation and path. WriteFileAtomic builds on WriteAll: it writes to a sibling .tmp file, syncs
 * it and renames it into place.
 */
#include "common/files.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace brenlo {
namespace {

Error ErrnoError(std::string_view what, const std::string& path) {
  return Error{std::string(what) + " " + path + ": " + ::strerror(errno)};
}

Status MakeOneDir(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0) return Status::Ok();
  // errno is saved before stat can change it, then restored for ErrnoError, which reads errno
  // itself.
  const int saved = errno;
  struct stat st {};
  if (saved == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::Ok();
  errno = saved;
  return ErrnoError("mkdir", path);
}

}  // namespace

Status MakeDirs(const std::string& path, mode_t mode) {
  if (path.empty()) return Status::Ok();
  // The search starts at index 1 so a leading slash yields no empty prefix: "/a/b" creates "/a",
  // then "/a/b".
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    if (Status s = MakeOneDir(path.substr(0, pos), mode); !s) return s;
  }
  return MakeOneDir(path, mode);
}

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A path directly under the root keeps the root: "/etc" gives "/".
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error{std::string("write: ") + ::strerror(errno)};
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::Ok();
}

Status WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return ErrnoError("open", tmp);
  Status status = WriteAll(fd, data);
  // fchmod sets the exact mode even when the file already existed or the umask narrowed it at
  // open.
  if (status && ::fchmod(fd, mode) != 0) status = ErrnoError("chmod", tmp);
  if (status && ::fsync(fd) != 0) status = ErrnoError("fsync", tmp);
  // close runs on every path; its failure counts only when nothing failed earlier.
  if (::close(fd) != 0 && status) status = ErrnoError("close", tmp);
  if (status && ::rename(tmp.c_str(), path.c_str()) != 0) status = ErrnoError("rename", tmp);
  if (!status) ::unlink(tmp.c_str());
  return status;
}

}  // namespace brenlo
