#include "report/report_qr.h"

#include <algorithm>

#include "report/qr_library.h"
#include "report/qr_svg.h"

namespace brenlo::report {

ReportQrCodes DrawQrCodes(const wizard::Report& report, const std::string& qr_library) {
  ReportQrCodes codes{.svg = std::vector<std::string>(report.files.size())};
  const auto wanted = [](const wizard::ReportFile& file) { return file.qr; };
  if (std::none_of(report.files.begin(), report.files.end(), wanted)) return codes;
  const QrEncoder encoder(qr_library);
  codes.library_missing = !encoder.available();
  for (size_t i = 0; i < report.files.size() && encoder.available(); ++i) {
    if (!report.files[i].qr) continue;
    // A text too long for any symbol keeps only its text.
    if (const std::optional<QrMatrix> matrix = encoder.Encode(report.files[i].content)) codes.svg[i] = QrSvg(*matrix);
  }
  return codes;
}

}  // namespace brenlo::report
