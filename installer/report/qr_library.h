// QR codes from Debian's libqrencode (package libqrencode4), opened at run time: the
// release executable needs nothing from the server but the C library and OpenSSL, and
// a node without the library still gets its report, only without QR codes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenlo::report {

// The library's file name as the dynamic loader looks it up.
inline constexpr char kQrLibrary[] = "libqrencode.so.4";

// A QR symbol: width x width modules, row by row, true where the module is dark.
struct QrMatrix {
  int width = 0;
  std::vector<bool> dark;

  bool Dark(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]; }
};

// The library, opened once per encoder (the loader keeps it in memory after the first
// time, so a later encoder costs a look-up). Safe to use from several threads.
class QrEncoder {
 public:
  explicit QrEncoder(const std::string& library = kQrLibrary);
  QrEncoder(const QrEncoder&) = delete;
  QrEncoder& operator=(const QrEncoder&) = delete;
  ~QrEncoder();

  // Whether the library was found with both functions.
  bool available() const { return encode_ != nullptr; }

  // The text's bytes as they are, at the lowest error correction (a screen is not
  // smudged, and a smaller symbol scans more easily); nothing without the library or
  // when the text is too long for any symbol.
  std::optional<QrMatrix> Encode(std::string_view text) const;

 private:
  struct Symbol;
  using EncodeFn = Symbol* (*)(const char*, int, int, int, int);
  using FreeFn = void (*)(Symbol*);

  void* handle_ = nullptr;
  EncodeFn encode_ = nullptr;
  FreeFn free_ = nullptr;
};

}  // namespace brenlo::report
