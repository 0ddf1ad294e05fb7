// The QR codes of a report's files, drawn once for a page or an archive (the archive's
// page and its .svg entries share them).
#pragma once

#include <string>
#include <vector>

#include "wizard/state.h"

namespace brenlo::report {

struct ReportQrCodes {
  std::vector<std::string> svg;  // one per report file; empty where the file carries none
  bool library_missing = false;  // a file asks for a code, but the library cannot be loaded
};

ReportQrCodes DrawQrCodes(const wizard::Report& report, const std::string& qr_library);

// The page with codes drawn before.
std::string RenderHTMLWith(const wizard::Report& report, const ReportQrCodes& codes);

}  // namespace brenlo::report
