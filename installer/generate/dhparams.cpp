// Diffie-Hellman parameters through the openssl command, with its progress output
// handed on as it arrives (generation takes about a minute for 2048 bits).
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>

#include "common/subprocess.h"
#include "generate/secrets.h"

namespace brenlo::generate {
namespace {

constexpr size_t kProgressChunk = 256;
// How often a cancellable run looks at its cancel check while openssl is silent.
constexpr int kCancelPollMs = 100;

// Reads stdout into `out` and hands stderr to `progress` until both pipes end;
// false when `cancelled` stopped it first.
bool DrainPipes(Child& child, std::string& out, const ProgressReceiver& progress, const CancelCheck& cancelled) {
  std::array<char, 4096> buffer{};
  while (child.out_fd() >= 0 || child.err_fd() >= 0) {
    if (cancelled && cancelled()) return false;
    std::array<pollfd, 2> fds{pollfd{child.out_fd(), POLLIN, 0}, pollfd{child.err_fd(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), cancelled ? kCancelPollMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(child.out_fd(), buffer.data(), buffer.size());
      if (n > 0) out.append(buffer.data(), static_cast<size_t>(n));
      else if (n == 0 || errno != EINTR) child.CloseOut();
    }
    if (fds[1].revents != 0) {
      const ssize_t n = ::read(child.err_fd(), buffer.data(), kProgressChunk);
      if (n > 0) {
        if (progress) progress(std::string_view(buffer.data(), static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        child.CloseErr();
      }
    }
  }
  return true;
}

}  // namespace

Result<std::string> DHParams(std::int64_t bits, const ProgressReceiver& progress, const std::string& openssl,
                             const CancelCheck& cancelled) {
  if (bits < kMinDHBits || bits > kMaxDHBits) {
    return Error{"openssl dhparam: bit size must be between " + std::to_string(kMinDHBits) + " and " +
                 std::to_string(kMaxDHBits)};
  }
  Result<Child> child = Spawn({openssl, "dhparam", std::to_string(bits)});
  if (!child) return Wrap("openssl dhparam", child.AsError());
  std::string pem;
  if (!DrainPipes(*child, pem, progress, cancelled)) {
    ::kill(child->pid(), SIGKILL);
    child->CloseOut();
    child->CloseErr();
    (void)child->Wait();
    return Error{"openssl dhparam: cancelled"};
  }
  if (Status waited = child->Wait(); !waited) return Wrap("openssl dhparam failed", waited.AsError());
  return pem;
}

}  // namespace brenlo::generate
