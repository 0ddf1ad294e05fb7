/*
 * Fills a buffer from the kernel's getrandom call, looping until every byte is written.
 */
#include "generate/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace brenlo::generate {

Status ReadRandom(std::span<unsigned char> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // Flags 0 waits only until the pool is first seeded; a short count just moves the loop
    // forward.
    const ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{std::string("random source: ") + std::strerror(errno)};
    }
    filled += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace brenlo::generate
