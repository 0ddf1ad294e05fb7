#include "report/qr_svg.h"

namespace brenlo::report {
namespace {

// The rectangles of one row's runs of dark modules, in symbol coordinates moved by the
// quiet zone.
void AppendRow(const QrMatrix& matrix, int y, std::string& path) {
  for (int x = 0; x < matrix.width;) {
    if (!matrix.Dark(x, y)) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < matrix.width && matrix.Dark(x, y)) ++x;
    const std::string run = std::to_string(x - start);
    path += "M" + std::to_string(start + kQrQuietZone) + " " + std::to_string(y + kQrQuietZone) + "h" + run + "v1h-" +
            run + "z";
  }
}

}  // namespace

std::string QrSvg(const QrMatrix& matrix) {
  const std::string side = std::to_string(matrix.width + 2 * kQrQuietZone);
  const std::string pixels = std::to_string((matrix.width + 2 * kQrQuietZone) * kQrModulePixels);
  std::string path;
  path.reserve(static_cast<size_t>(matrix.width) * static_cast<size_t>(matrix.width) * 3);
  for (int y = 0; y < matrix.width; ++y) AppendRow(matrix, y, path);
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " + side + " " + side + "' width='" + pixels +
         "' height='" + pixels + "' shape-rendering='crispEdges'><rect width='" + side + "' height='" + side +
         "' fill='#fff'/><path fill='#000' d='" + path + "'/></svg>";
}

}  // namespace brenlo::report
