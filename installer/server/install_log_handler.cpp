// Access to the install log WebSocket: credentials, handshake shape and origin.
#include "server/handlers.h"
#include "server/json_answer.h"

namespace brenlo::server {
namespace {

// Whether a comma-separated header value holds the token (case-insensitively).
bool HasToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (EqualFold(item, token)) return true;
  }
  return false;
}

bool IsWebSocketHandshake(const Request& request) {
  const auto connection = request.Header("Connection");
  const auto upgrade = request.Header("Upgrade");
  return request.method == "GET" && connection && HasToken(*connection, "upgrade") && upgrade &&
         HasToken(*upgrade, "websocket");
}

}  // namespace

bool SameOrigin(const Request& request) {
  const std::optional<std::string_view> origin = request.Header("Origin");
  if (!origin) return true;
  const size_t scheme_end = origin->find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::string_view host = origin->substr(scheme_end + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  const std::optional<std::string_view> request_host = request.Header("Host");
  return request_host && !host.empty() && EqualFold(host, *request_host);
}

Response HandleInstallLog(Core& core, const Request& request) {
  bool allowed = CheckSession(core.sessions, request);
  if (!allowed) {
    const std::string token = request.QueryValue("token");
    allowed = !token.empty() && core.sessions.Check(token);
  }
  if (!allowed) return PlainText("unauthorized", 401);
  if (!IsWebSocketHandshake(request)) return PlainText("websocket handshake expected", 400);
  if (!SameOrigin(request)) return PlainText("websocket origin not allowed", 403);
  Response response;
  response.followup = Followup::kUpgradeInstallLog;
  return response;
}

}  // namespace brenlo::server
