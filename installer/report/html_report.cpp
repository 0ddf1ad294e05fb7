// The report as one self-contained page: a dark printable layout, a copy button per
// file, a QR code beside each file that carries one, every value escaped.
#include <ctime>

#include "common/local_time.h"
#include "report/report.h"
#include "report/report_qr.h"

namespace brenlo::report {
namespace {

// Everything from the doctype to the opening body tag, with the style sheet inline so the page
// needs no other file; .with-qr is a wrapping flex row, so a file's text and its QR code stand
// side by side and the code drops below on a narrow screen.
constexpr std::string_view kHead = R"(<!DOCTYPE html>
<html lang="ru">
<head>
<meta charset="UTF-8">
<title>Brenlo Installer — Отчёт</title>
<style>
body { font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace; background: #0f172a; color: #e2e8f0; padding: 2rem; line-height: 1.6; }
h1 { color: #38bdf8; border-bottom: 1px solid #334155; padding-bottom: .5rem; }
h2 { color: #7dd3fc; margin-top: 2rem; }
table { width: 100%; border-collapse: collapse; }
th { background: #1e293b; color: #94a3b8; text-align: left; padding: .4rem .6rem; }
td { border-bottom: 1px solid #1e293b; padding: .4rem .6rem; vertical-align: top; white-space: pre-wrap; }
td:last-child { overflow-wrap: anywhere; }
pre { background: #1e293b; border-radius: 6px; padding: 1rem; overflow: auto; white-space: pre-wrap; word-break: break-all; }
.label { color: #94a3b8; font-size: .85rem; }
.val { color: #86efac; }
.copy-btn { background: #1e40af; color: #fff; border: none; border-radius: 4px; padding: .15rem .6rem; font-size: .8rem; cursor: pointer; float: right; }
.copy-btn:hover { background: #2563eb; }
.section { background: #1e293b; border-radius: 8px; padding: 1rem; margin-bottom: 1rem; }
.section pre { background: #0f172a; }
.with-qr { display: flex; flex-wrap: wrap; gap: 1rem; align-items: flex-start; }
.with-qr pre { flex: 1 1 24rem; margin: 0; }
.qr { margin: 0; text-align: center; }
.qr svg { display: block; border-radius: 4px; }
.qr figcaption { color: #94a3b8; font-size: .8rem; }
</style>
</head>
<body>
)";

// The page's tail, appended last because it closes body and html. copyText climbs from the button
// to its .section and copies that section's pre as rendered text (innerText), so entities come out
// as the original characters; the button shows a check mark for 1500 ms, then its old label.
constexpr std::string_view kScript = R"(<script>
function copyText(btn) {
  const pre = btn.closest('.section').querySelector('pre');
  navigator.clipboard.writeText(pre.innerText).then(() => {
    const text = btn.textContent;
    btn.textContent = '✓';
    setTimeout(() => { btn.textContent = text; }, 1500);
  });
}
</script>
</body></html>
)";

// Opens a titled section and its table with the given header row; the caller adds rows and closes
// with "</table></div>". Title and header go in unescaped, so only fixed markup belongs here.
void AddTable(std::string& page, std::string_view title, std::string_view header) {
  page += "<h2>" + std::string(title) + "</h2><div class='section'><table>" + std::string(header);
}

// A file's text, and its QR code beside it when it has one.
void AddFileBody(std::string& page, const wizard::ReportFile& file, const std::string& svg) {
  const std::string pre = "<pre>" + EscapeHTML(file.content) + "</pre>";
  // An empty SVG means the file has no QR code: the text stands alone, without the flex wrapper. A
  // non-empty SVG is inserted as markup, not escaped.
  if (svg.empty()) {
    page += pre;
    return;
  }
  page += "<div class='with-qr'>" + pre + "<figure class='qr'>" + svg +
          "<figcaption>QR-код для приложения WireGuard</figcaption></figure></div>";
}

void AddFiles(std::string& page, const wizard::Report& report, const ReportQrCodes& codes) {
  page += "<h2>Конфигурационные файлы</h2>";
  // Said once above all files, so a missing library reads as the reason the codes are absent.
  if (codes.library_missing) page += "<p class='label'>QR-коды не показаны: на сервере нет libqrencode4.</p>";
  // codes.svg is read by file position, so it must hold an entry for each file, in the report's
  // order.
  for (size_t i = 0; i < report.files.size(); ++i) {
    const wizard::ReportFile& file = report.files[i];
    // The button sits inside the section, which is how copyText finds this file's pre.
    page += "<div class='section'><div class='label'>" + EscapeHTML(file.label) + " <span style='color:#64748b'>(" +
            EscapeHTML(file.path) + ")</span><button class='copy-btn' onclick='copyText(this)'>Копировать</button></div>";
    AddFileBody(page, file, codes.svg[i]);
    page += "</div>";
  }
}

}  // namespace

std::string EscapeHTML(std::string_view text) {
  std::string out;
  // The input size is only a lower bound: each escaped character grows, so "a<b" becomes "a&lt;b",
  // six bytes from three.
  out.reserve(text.size());
  // Works byte by byte; every escaped character is ASCII, so the bytes of a multi-byte UTF-8
  // character never match and pass through unchanged.
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      // Escaped because the page's attributes are single-quoted.
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Row(std::string_view label, std::string_view value) {
  return "<tr><td class='label'>" + EscapeHTML(label) + "</td><td class='val'>" + EscapeHTML(value) + "</td></tr>";
}

std::string RenderHTMLWith(const wizard::Report& report, const ReportQrCodes& codes) {
  const wizard::ReportSystem& system = report.system;
  // Sections go in a fixed order: head, title line, system table, then the users, services and
  // failure tables each only when non-empty, the files, and last the script that closes the page.
  std::string page(kHead);
  page += "<h1>Brenlo Installer — Отчёт об установке</h1>";
  // The date is the moment of rendering in local time, not the time of the installation.
  page += "<p class='label'>Дата: " + LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S") + " | Сервер: " + EscapeHTML(system.hostname) + " (" +
          EscapeHTML(system.ip) + ")</p>";
  page += "<h2>Система</h2><div class='section'><table>" + Row("Hostname", system.hostname) + Row("IP", system.ip) +
          Row("Domain", system.domain) + Row("Interface", system.iface) + "</table></div>";
  if (!report.users.empty()) {
    AddTable(page, "Пользователи", "<tr><th>Username</th><th>Password</th><th>Sudo</th></tr>");
    for (const wizard::ReportUser& user : report.users) {
      page += "<tr><td>" + EscapeHTML(user.username) + "</td><td class='val'>" + EscapeHTML(user.password) +
              "</td><td>" + (user.sudoer ? "true" : "false") + "</td></tr>";
    }
    page += "</table></div>";
  }
  if (!report.services.empty()) {
    AddTable(page, "Установленные сервисы", "<tr><th>Сервис</th><th>Статус</th><th>Параметры</th></tr>");
    for (const wizard::ReportService& service : report.services) {
      page += "<tr><td>" + EscapeHTML(service.name) + "</td><td class='val'>" + EscapeHTML(service.status) +
              "</td><td>" + EscapeHTML(service.notes) + "</td></tr>";
    }
    page += "</table></div>";
  }
  // What did not install, and the command that installs it once the cause is mended:
  // a report that left them out would read as a complete installation.
  if (!report.not_installed.empty()) {
    AddTable(page, "Не установлено", "<tr><th>Компонент</th><th>Ошибка</th><th>Починить</th></tr>");
    for (const wizard::ReportFailure& failure : report.not_installed) {
      page += "<tr><td>" + EscapeHTML(failure.label) + "</td><td class='val'>" + EscapeHTML(failure.error) +
              "</td><td>" + EscapeHTML(failure.repair) + "</td></tr>";
    }
    page += "</table></div>";
  }
  // With no files, the heading and the library note are left out as well.
  if (!report.files.empty()) AddFiles(page, report, codes);
  page += kScript;
  return page;
}

// Draws the QR codes for the report's files with the given library, then renders; RenderHTMLWith
// takes codes drawn beforehand.
std::string RenderHTML(const wizard::Report& report, const std::string& qr_library) {
  return RenderHTMLWith(report, DrawQrCodes(report, qr_library));
}

// Builds the report from the state (probing the node first) and draws its codes with the library
// the probes name.
std::string BuildHTML(const wizard::State& state, const ReportProbes& probes) {
  return RenderHTML(BuildReport(state, probes), probes.qr_library);
}

}  // namespace brenlo::report
