// From the message a client sent to the Request the handlers see. The connection code
// and the request-path fuzz target both go through here, so the bytes that reach the
// router are turned into a Request in exactly one way.
#pragma once

#include <optional>
#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "server/http_types.h"

namespace brenlo::server {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// The header fields in the order received.
HeaderList HeadersOf(const HttpRequest::header_type& header);

// The handlers' record of a request read whole (its body is moved out); nullopt when
// the target's path has a bad percent escape (the answer is then 400).
std::optional<Request> ToRequest(HttpRequest& message, std::string remote, bool tls);

}  // namespace brenlo::server
