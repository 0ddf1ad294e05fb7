/*
 * Turns a message that has been read whole into the handlers' Request. The target is split into
 * path and query, and a bad split aborts the conversion.
 */
#include "server/request_reading.h"

#include <utility>

namespace brenlo::server {

HeaderList HeadersOf(const HttpRequest::header_type& header) {
  HeaderList headers;
  for (const auto& field : header) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return headers;
}

std::optional<Request> ToRequest(HttpRequest& message, std::string remote, bool tls) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  if (!SplitTarget(request.target, request.path, request.query)) return std::nullopt;
  request.headers = HeadersOf(message.base());
  // The body is moved, not copied, so the message's body is left in a moved-from state after a
  // successful call.
  request.body = std::move(message.body());
  request.remote = std::move(remote);
  request.tls = tls;
  return request;
}

}  // namespace brenlo::server
