#include "report/report_qr.h"

#include <algorithm>
#include <thread>

#include "report/qr_library.h"
#include "report/qr_svg.h"

namespace brenlo::report {
namespace {

// Below this many codes one thread is as quick as starting more.
constexpr size_t kCodesPerExtraThread = 16;
constexpr size_t kMostThreads = 4;

// The codes of every `stride`-th file from `first` on. A text too long for any symbol
// keeps only its text.
void DrawEvery(const wizard::Report& report, const QrEncoder& encoder, size_t first, size_t stride,
               std::vector<std::string>& svg) {
  for (size_t i = first; i < report.files.size(); i += stride) {
    if (!report.files[i].qr) continue;
    if (const std::optional<QrMatrix> matrix = encoder.Encode(report.files[i].content)) svg[i] = QrSvg(*matrix);
  }
}

// Encoding is most of a large report's time (a few tenths of a millisecond a code), and
// Debian's libqrencode is built thread-safe: many codes are shared among the cores.
size_t ThreadsFor(size_t codes) {
  const size_t cores = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  return std::clamp<size_t>(codes / kCodesPerExtraThread, 1, std::min(cores, kMostThreads));
}

}  // namespace

ReportQrCodes DrawQrCodes(const wizard::Report& report, const std::string& qr_library) {
  ReportQrCodes codes{.svg = std::vector<std::string>(report.files.size())};
  const auto wanted = static_cast<size_t>(
      std::count_if(report.files.begin(), report.files.end(), [](const wizard::ReportFile& file) { return file.qr; }));
  if (wanted == 0) return codes;
  const QrEncoder encoder(qr_library);
  codes.library_missing = !encoder.available();
  if (codes.library_missing) return codes;
  const size_t threads = ThreadsFor(wanted);
  {
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < threads; ++t) {
      helpers.emplace_back([&, t] { DrawEvery(report, encoder, t, threads, codes.svg); });
    }
    DrawEvery(report, encoder, 0, threads, codes.svg);
  }  // the helpers are joined here, before the codes leave
  return codes;
}

}  // namespace brenlo::report
