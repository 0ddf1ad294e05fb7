/*
 * Prints the operator's access banner between two rules and picks the host it shows.
 */
#include "cli/banner.h"

namespace brenlo::cli {
namespace {

std::string Rule() {
  std::string rule;
  // "━" is three bytes in UTF-8, so the rule is 114 bytes wide but 38 columns.
  for (int i = 0; i < 38; ++i) rule += "━";
  return rule;
}

}  // namespace

void PrintAccess(std::ostream& out, const AccessInfo& info) {
  const std::string rule = Rule();
  out << rule << "\n";
  out << "  Brenlo Installer — веб-интерфейс установки\n";
  out << "  Адрес:  " << (info.no_tls ? "http" : "https") << "://" << info.host << ":" << info.port << "/\n";
  out << "  Логин:  " << info.login << "\n";
  out << "  Пароль: " << info.password << "\n";
  if (info.generated) out << "  (пароль сгенерирован автоматически — сохраните его)\n";
  out << rule << "\n";
}

std::string BannerHost(const std::string& listen_ip, const std::vector<std::string>& local_ipv4s) {
  if ((listen_ip == "0.0.0.0" || listen_ip.empty()) && !local_ipv4s.empty()) return local_ipv4s.front();
  return listen_ip;
}

}  // namespace brenlo::cli
