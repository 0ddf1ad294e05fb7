// The operating system's cryptographically secure random source.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "common/result.h"

namespace brenlo::generate {

// Fills the buffer from the kernel's random source (getrandom), retrying short reads.
Status ReadRandom(std::span<unsigned char> out);

// A source of random bytes; tests substitute one to reach the failure paths.
using RandomReader = std::function<Status(std::span<unsigned char>)>;

}  // namespace brenlo::generate
