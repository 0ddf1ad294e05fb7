// A small HTTP/1.1 and WebSocket client for the server tests: real sockets over
// loopback, HTTPS verified against the installer CA, every wait bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "server/http_types.h"

namespace brenlo::server::testing {

// The longest any single client operation may wait before the test fails.
inline constexpr std::chrono::seconds kClientWait{20};

struct Endpoint {
  std::uint16_t port = 0;
  bool tls = false;
  std::string ca_pem;  // trusted for HTTPS; empty skips verification
  std::string host = "127.0.0.1";
  std::string source;  // the client's own address (any 127.x.y.z on loopback); empty: the system's choice
};

struct Answer {
  int status = 0;
  HeaderList headers;
  std::string body;
  std::optional<std::string> Header(std::string_view name) const;
  std::vector<std::string> AllHeaders(std::string_view name) const;
};

// One kept-alive connection.
class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>> Connect(const Endpoint& endpoint);
  virtual ~HttpClient() = default;

  virtual Result<Answer> Send(const std::string& method, const std::string& target,
                              const HeaderList& headers = {}, const std::string& body = "") = 0;
  // Sends raw bytes and reads one answer.
  virtual Result<Answer> SendRaw(const std::string& bytes) = 0;
  // Waits for the server to close the connection; an error when data arrives or
  // the wait passes `limit` first.
  virtual Status WaitClosed(std::chrono::milliseconds limit) = 0;

  // Sends a request and reads only the answer's status and headers; the body then
  // comes piece by piece through NextBodyPiece.
  virtual Result<Answer> SendForStream(const std::string& method, const std::string& target,
                                       const HeaderList& headers = {}, const std::string& body = "") = 0;
  // The body bytes that have arrived (at least one), or nothing once the body has
  // ended; an error when nothing arrived within `limit`.
  virtual Result<std::optional<std::string>> NextBodyPiece(std::chrono::milliseconds limit) = 0;
  // Closes the connection at once, as a client that goes away.
  virtual void Drop() = 0;
};

// Connects, sends one request and returns the answer.
Result<Answer> Fetch(const Endpoint& endpoint, const std::string& method, const std::string& target,
                     const HeaderList& headers = {}, const std::string& body = "");

struct WebSocketOutcome {
  int status = 0;        // 101 when upgraded
  std::string body;      // the refusal's body
  bool closed_cleanly = false;  // after an upgrade: the close handshake completed
  bool stayed_open = false;     // after an upgrade: no close or data while waiting
};

// A WebSocket connection that reads one message at a time.
class WebSocketClient {
 public:
  // Connects and attempts the upgrade; an error only when the transport failed (a
  // refused upgrade is a status other than 101).
  static Result<std::unique_ptr<WebSocketClient>> Connect(const Endpoint& endpoint, const std::string& target,
                                                          const HeaderList& headers);
  virtual ~WebSocketClient() = default;

  virtual int status() const = 0;              // 101 when upgraded
  virtual const std::string& body() const = 0;  // the refusal's body
  // The next message, or nothing when none arrived within `limit` (the read stays
  // pending for the next call); an error once the connection has ended.
  virtual Result<std::optional<std::string>> Next(std::chrono::milliseconds limit) = 0;
  // The closing handshake.
  virtual Status Close() = 0;
};

// Attempts the upgrade; after a successful one waits briefly, then closes.
Result<WebSocketOutcome> TryWebSocket(const Endpoint& endpoint, const std::string& target,
                                      const HeaderList& headers);

// The first "session=" value of the Set-Cookie headers.
std::optional<std::string> SessionCookieValue(const Answer& answer);

// Logs in and returns the token.
Result<std::string> Login(const Endpoint& endpoint, const std::string& login,
                          const std::string& password);

}  // namespace brenlo::server::testing

namespace brenlo::server::testing {

// Performs only a TLS handshake with the highest protocol version limited (e.g.
// TLS1_1_VERSION), the client's own minimum lowered and the TLS 1.2 cipher suites it
// offers given (OpenSSL's list syntax); returns the negotiated version and suite
// ("TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256") or the handshake error text.
Result<std::string> TLSHandshake(std::uint16_t port, int max_version,
                                 const std::string& ciphers = "DEFAULT:@SECLEVEL=0");

}  // namespace brenlo::server::testing
