// The routing entry and the API route table. Rows are tried in order and the first
// whose path (and method, where one is given) matches wins.
#include <functional>
#include <string>
#include <vector>

#include "common/diag_log.h"
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

using Handler = std::function<Response(Core&, const Request&)>;

// One row of the API table. With prefix set, "/api/generate/" matches "/api/generate/cert" and any
// other path that starts with it.
struct APIRoute {
  std::string_view path;
  bool prefix;              // path is a prefix ("/api/generate/" + kind)
  std::string_view method;  // empty: any method
  Handler handler;
};

const std::vector<APIRoute>& APIRoutes() {
  static const std::vector<APIRoute> routes = {
      {"/api/auth/me", false, "", HandleMe},
      {"/api/wizard/state", false, "GET", HandleWizardState},
      {"/api/wizard/step", false, "POST", HandleWizardStep},
      {"/api/wizard/current", false, "POST", HandleWizardCurrent},
      {"/api/generate/", true, "", HandleGenerate},
      {"/api/cert/create", false, "POST", HandleCertCreate},
      {"/api/cert/delete", false, "POST", HandleCertDelete},
      {"/api/detect/ip", false, "POST", HandleDetectIP},
      {"/api/detect/interfaces", false, "POST", HandleDetectInterfaces},
      {"/api/detect/install", false, "GET", HandleDetectInstall},
      {"/api/config/export", false, "POST", HandleConfigExport},
      {"/api/config/import", false, "POST", HandleConfigImport},
      {"/api/install/start", false, "POST", HandleInstallStart},
      {"/api/install/status", false, "GET", HandleInstallStatus},
      {"/api/install/preview", false, "GET", HandleInstallPreview},
      {"/api/report", false, "GET", HandleReport},
      {"/api/report/zip", false, "GET", HandleReportZip},
      {"/api/ca-cert", false, "GET", HandleAdminCA},
  };
  return routes;
}

bool Matches(const APIRoute& route, const Request& request) {
  const bool path_ok =
      route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
  // A path that matches with the wrong method falls through to later rows. If no row takes it, the
  // request gets 404. For example, "POST /api/wizard/state" ends in "not found".
  return path_ok && (route.method.empty() || request.method == route.method);
}

// Every path that is neither the API nor one of the two paths Route answers before it:
// the front end's files, served from memory.
bool IsFrontEndPath(const std::string& path) {
  // Only the "/api/" prefix with its slash marks the API. "/api" on its own, or "/apix", is
  // treated as a front-end path.
  return !path.starts_with("/api/") && path != "/ca.crt" && path != "/ws/install";
}

}  // namespace

Response Route(Core& core, const Request& request) {
  DiagLog("[REQ] " + EscapeControls(request.method) + " " + EscapeControls(request.path) +
          " from " + request.remote);
  const std::string& path = request.path;
  // Login and logout are matched before the session check, so they work without a session. Any
  // other method on these paths goes on to the later checks and the table.
  if (path == "/api/auth/login" && request.method == "POST") return HandleLogin(core, request);
  if (path == "/api/auth/logout" && request.method == "POST") return HandleLogout(core, request);
  if (path == "/ca.crt") return HandleInstallerCA(core, request);
  // The install log path bypasses the session check here because HandleInstallLog runs its own
  // authorization, which also accepts a query token.
  if (path == "/ws/install") return HandleInstallLog(core, request);
  // Front-end files are served without a session. Only paths under "/api/" reach the check below.
  if (IsFrontEndPath(path)) return HandleStatic(core, request);
  // An unauthenticated API call gets a JSON 401 here, before any route is looked up.
  if (!CheckSession(core.sessions, request)) return JsonErr("unauthorized", 401);
  return RouteAPI(core, request);
}

bool AnswersAtOnce(const Request& request) {
  // Only GET and HEAD can qualify. The two API paths named here are the only API requests that do,
  // together with front-end paths; a POST to a front-end path returns false.
  if (request.method != "GET" && request.method != "HEAD") return false;
  const std::string& path = request.path;
  return path == "/api/wizard/state" || path == "/api/auth/me" || IsFrontEndPath(path);
}

Response RouteAPI(Core& core, const Request& request) {
  for (const APIRoute& route : APIRoutes()) {
    // The first matching row wins, so the order of the table decides between overlapping rows.
    if (Matches(route, request)) return route.handler(core, request);
  }
  return JsonErr("not found", 404);
}

}  // namespace brenlo::server
