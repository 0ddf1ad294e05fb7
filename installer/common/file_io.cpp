/*
 * Reads a whole file through POSIX descriptors in 16 KiB chunks, reporting a failure as text and,
 * when asked, as the errno value.
 */
#include "common/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace brenlo {
namespace {

Error SysError(std::string_view op, const std::string& path, int err) {
  return Error{std::string(op) + " " + path + ": " + std::strerror(err)};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, int* error_number) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // errno is saved at once, since later calls may overwrite it.
    const int err = errno;
    if (error_number) *error_number = err;
    return SysError("open", path, err);
  }
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      if (error_number) *error_number = err;
      return SysError("read", path, err);
    }
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A success sets *error_number to 0, so callers can reuse one variable across calls.
  if (error_number) *error_number = 0;
  return content;
}

}  // namespace brenlo
