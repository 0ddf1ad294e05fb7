#include "report/report_qr.h"

#include <algorithm>
#include <mutex>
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

ReportQrCodes Draw(const wizard::Report& report, const std::string& qr_library) {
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

// The texts that asked for codes, in file order (empty for a file without one).
std::vector<std::string> CodedTexts(const wizard::Report& report) {
  std::vector<std::string> texts;
  texts.reserve(report.files.size());
  for (const wizard::ReportFile& file : report.files) texts.push_back(file.qr ? file.content : std::string());
  return texts;
}

// The codes of the last report drawn. A finished installation's report does not change,
// and its page and archive are asked for again and again: its codes are drawn once.
struct LastDrawn {
  std::mutex mutex;
  std::string library;
  std::vector<std::string> texts;
  ReportQrCodes codes;
};

LastDrawn& Last() {
  static LastDrawn last;
  return last;
}

}  // namespace

ReportQrCodes DrawQrCodes(const wizard::Report& report, const std::string& qr_library) {
  std::vector<std::string> texts = CodedTexts(report);
  LastDrawn& last = Last();
  {
    std::lock_guard lock(last.mutex);
    if (last.library == qr_library && last.texts == texts) return last.codes;
  }
  ReportQrCodes codes = Draw(report, qr_library);
  // Without the library nothing is kept: the system step may install it later.
  if (codes.library_missing) return codes;
  std::lock_guard lock(last.mutex);
  last.library = qr_library;
  last.texts = std::move(texts);
  last.codes = codes;
  return codes;
}

}  // namespace brenlo::report
