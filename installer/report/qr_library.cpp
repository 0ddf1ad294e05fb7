#include "report/qr_library.h"

#include <dlfcn.h>

namespace brenlo::report {

// The library's QRcode record and the values of its enumerations we pass, as its
// qrencode.h declares them (the ABI of soname 4).
struct QrEncoder::Symbol {
  int version;
  int width;
  unsigned char* data;  // width * width bytes; bit 0 is set for a dark module
};

namespace {

constexpr int kAnyVersion = 0;        // the smallest symbol that holds the text
constexpr int kLevelL = 0;            // QR_ECLEVEL_L: about 7% of the symbol recoverable
constexpr int kMode8Bit = 2;          // QR_MODE_8: bytes that are not digits or letters stay bytes
constexpr int kCaseSensitive = 1;     // lower-case letters are not raised

}  // namespace

QrEncoder::QrEncoder(const std::string& library) {
  // RTLD_NODELETE: the library stays loaded after dlclose, so the next report does not
  // load it again.
  handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle_ == nullptr) return;
  auto encode = reinterpret_cast<EncodeFn>(dlsym(handle_, "QRcode_encodeString"));
  auto release = reinterpret_cast<FreeFn>(dlsym(handle_, "QRcode_free"));
  if (encode != nullptr && release != nullptr) {
    encode_ = encode;
    free_ = release;
  }
}

QrEncoder::~QrEncoder() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::optional<QrMatrix> QrEncoder::Encode(std::string_view text) const {
  // The library reads a C string: a text with a NUL byte cannot pass whole.
  if (!available() || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string copy(text);
  Symbol* symbol = encode_(copy.c_str(), kAnyVersion, kLevelL, kMode8Bit, kCaseSensitive);
  if (symbol == nullptr) return std::nullopt;
  QrMatrix matrix{.width = symbol->width, .dark = {}};
  const size_t modules = static_cast<size_t>(symbol->width) * static_cast<size_t>(symbol->width);
  matrix.dark.resize(modules);
  for (size_t i = 0; i < modules; ++i) matrix.dark[i] = (symbol->data[i] & 1) != 0;
  free_(symbol);
  return matrix;
}

}  // namespace brenlo::report
