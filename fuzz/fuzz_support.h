// What the fuzz targets share: the libFuzzer entry points, a random source that gives
// the same bytes every time (so a finding replays exactly), and a way to keep the
// installer's diagnostic lines off standard error, where libFuzzer and the sanitizers
// report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <span>
#include <streambuf>
#include <string_view>

#include "common/result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace brenlo::fuzz {

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline Status FixedRandom(std::span<unsigned char> out) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(i * 37 + 11);
  return Status::Ok();
}

// Swallows everything written to std::cerr (DiagLog writes there); the sanitizers
// write to the file descriptor and are not affected.
inline void SilenceDiagnostics() {
  struct Discard : std::streambuf {
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
  };
  static Discard discard;
  std::cerr.rdbuf(&discard);
}

// Stops the run the way a sanitizer would, with the reason on standard error, when
// an invariant of the target does not hold.
[[noreturn]] inline void Fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "fuzz invariant broken: %.*s\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace brenlo::fuzz
