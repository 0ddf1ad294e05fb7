// Keeps the release executable within the C library of the oldest supported server.
//
// The release executable carries the C++ runtime inside (it is linked statically).
// That runtime was built against glibc 2.36, and std::random_device (which Beast's
// WebSocket code uses) refers to arc4random, new in glibc 2.36: the reference alone
// would stop the executable from starting on Ubuntu 22.04 (glibc 2.35). This
// definition, linked only into the release executable, answers that reference from
// the kernel's random source, the same source glibc's arc4random draws from.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/random.h>

extern "C" uint32_t arc4random(void) noexcept {
  uint32_t value = 0;
  for (;;) {
    if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    // Like glibc: without a random source there is no safe way on.
    if (errno != EINTR) abort();
  }
}
