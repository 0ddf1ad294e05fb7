#include "common/diag_log.h"

#include <ctime>
#include <iostream>
#include <mutex>

namespace brenlo {
namespace {
std::mutex g_diag_mutex;  // whole lines, even from many request threads
}

std::string DiagTimestamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
  return text;
}

void DiagLog(std::ostream& out, std::string_view line) {
  std::string text = DiagTimestamp();
  text += line;
  text += '\n';
  std::lock_guard lock(g_diag_mutex);
  out << text << std::flush;
}

void DiagLog(std::string_view line) { DiagLog(std::cerr, line); }

}  // namespace brenlo
