// Connection handling: each accepted socket becomes a session that reads requests
// asynchronously on the I/O threads, hands each complete request to a handler thread
// and writes the answer asynchronously. Waiting clients cost a socket, not a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "server/connection_limits.h"
#include "server/core.h"
#include "server/handler_pool.h"

namespace brenlo::server {

// The most a request header may take before the answer is 431.
inline constexpr size_t kHeaderLimit = 64 * 1024;
// The most a body may take (else 413): small for requests without a valid session,
// larger once the request carries one.
inline constexpr size_t kOpenBodyLimit = 64 * 1024;
inline constexpr size_t kSessionBodyLimit = 16 * 1024 * 1024;

// What every session of one server shares.
struct ServeContext {
  Core& core;
  HandlerPool& pool;
  std::chrono::milliseconds read_timeout;
  boost::asio::ssl::context* tls = nullptr;  // null: plain HTTP
  ConnectionLimits limits;
  // Set before the I/O threads stop: streamed answers still being produced end.
  std::atomic<bool> stopping{false};
};

// Takes over an accepted socket (whose executor is a strand) and serves it until
// the client leaves, the read limit passes or the server stops. A socket beyond the
// connection limits is closed at once.
void StartSession(boost::asio::ip::tcp::socket socket, ServeContext& context);

// "host:port" of an endpoint, with brackets for IPv6 and IPv4-mapped addresses
// shown as IPv4.
std::string EndpointText(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace brenlo::server
