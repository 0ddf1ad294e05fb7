// A QR symbol drawn as SVG: one path of the dark modules on a white square that
// leaves the quiet zone around them, sized so that a phone reads it off a screen.
#pragma once

#include <string>

#include "report/qr_library.h"

namespace brenlo::report {

inline constexpr int kQrQuietZone = 4;    // modules of white on each side, as the standard asks
inline constexpr int kQrModulePixels = 4;  // the drawn size of one module

// The SVG element: its view box counts modules (the symbol and the quiet zone); each
// run of dark modules in a row is one rectangle "M<x> <y>h<n>v1h-<n>z" of the path,
// drawn with crisp edges.
std::string QrSvg(const QrMatrix& matrix);

}  // namespace brenlo::report
