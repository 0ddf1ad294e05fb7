// The final report as a page and as an archive, built from the current state on each
// request. Both hold passwords and keys: never kept by a cache.
#include "report/report.h"
#include "server/handlers.h"

namespace brenlo::server {
namespace {

Response Private(std::string content_type, std::string body) {
  Response response;
  response.SetHeader("Content-Type", std::move(content_type));
  response.SetHeader("Cache-Control", "no-store");
  response.body = std::move(body);
  return response;
}

}  // namespace

Response HandleReport(Core& core, const Request&) {
  return Private("text/html; charset=utf-8", report::BuildHTML(*core.states.Current(), core.config.report_probes));
}

Response HandleReportZip(Core& core, const Request&) {
  Result<std::string> zip = report::BuildZIP(*core.states.Current(), core.config.report_probes);
  if (!zip) {
    Response failed = Private("text/plain; charset=utf-8", zip.error());
    failed.status = 500;
    return failed;
  }
  Response response = Private("application/zip", std::move(*zip));
  response.SetHeader("Content-Disposition", "attachment; filename=\"brenlo-install-report.zip\"");
  return response;
}

}  // namespace brenlo::server
