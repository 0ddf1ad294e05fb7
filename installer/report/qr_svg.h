// A QR symbol drawn as SVG: one path of the dark modules on a white square that
// leaves the quiet zone around them, sized so that a phone reads it off a screen.
#pragma once

#include <string>

#include "report/qr_library.h"

namespace brenlo::report {

inline constexpr int kQrQuietZone = 4;    // modules of white on each side, as the standard asks
inline constexpr int kQrModulePixels = 4;  // the drawn size of one module

// The SVG element: its view box counts modules (the symbol and the quiet zone). The
// path starts at "M4 4.5" (the middle of the symbol's first row) and draws each run of
// dark modules in a row as "m<dx> <dy>h<n>", a move relative to the end of the run
// before (in whole modules) and a stroke one module wide and n long: so every dark
// module is painted as an exact square, with crisp edges, in about half the text that
// rectangles would take.
std::string QrSvg(const QrMatrix& matrix);

}  // namespace brenlo::report
