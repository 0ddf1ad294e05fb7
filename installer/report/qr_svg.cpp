#include "report/qr_svg.h"

namespace brenlo::report {
namespace {

// Moves the pen from (*x, *y) to the start of a run and draws it: "m<dx> <dy>h<n>".
// The pen ends at the run's end, so most moves are short and the path stays small.
void AppendRun(int start, int y, int length, int* pen_x, int* pen_y, std::string& path) {
  path += "m" + std::to_string(start - *pen_x) + " " + std::to_string(y - *pen_y) + "h" + std::to_string(length);
  *pen_x = start + length;
  *pen_y = y;
}

void AppendRow(const QrMatrix& matrix, int y, int* pen_x, int* pen_y, std::string& path) {
  for (int x = 0; x < matrix.width;) {
    if (!matrix.Dark(x, y)) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < matrix.width && matrix.Dark(x, y)) ++x;
    AppendRun(start, y, x - start, pen_x, pen_y, path);
  }
}

}  // namespace

std::string QrSvg(const QrMatrix& matrix) {
  const std::string side = std::to_string(matrix.width + 2 * kQrQuietZone);
  const std::string pixels = std::to_string((matrix.width + 2 * kQrQuietZone) * kQrModulePixels);
  // The pen starts on the middle line of the symbol's first row: a stroke one module
  // wide along it covers exactly the row's modules.
  std::string path = "M" + std::to_string(kQrQuietZone) + " " + std::to_string(kQrQuietZone) + ".5";
  path.reserve(static_cast<size_t>(matrix.width) * static_cast<size_t>(matrix.width) * 2);
  int pen_x = 0, pen_y = 0;
  for (int y = 0; y < matrix.width; ++y) AppendRow(matrix, y, &pen_x, &pen_y, path);
  return "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 " + side + " " + side + "' width='" + pixels +
         "' height='" + pixels + "' shape-rendering='crispEdges'><rect width='" + side + "' height='" + side +
         "' fill='#fff'/><path stroke='#000' stroke-width='1' d='" + path + "'/></svg>";
}

}  // namespace brenlo::report
