// The request and answer records that handlers see. They carry no network types, so
// handlers stay independent of the connection code and are cheap to compile and test.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

namespace brenlo::server {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // as received, e.g. "GET"
  std::string target;  // the request target as received
  std::string path;    // the target's path, percent-decoded
  std::string query;   // the raw text after '?', without it
  HeaderList headers;  // in the order received
  std::string body;
  std::string remote;  // client address, host:port ("[::1]:5000" for IPv6)
  bool tls = false;    // arrived over TLS

  // The value of the first header with this name (names compare case-insensitively).
  std::optional<std::string_view> Header(std::string_view name) const;
  // The value of the first cookie with this name across every Cookie header.
  std::optional<std::string> Cookie(std::string_view name) const;
  // The first value of the query parameter, percent-decoded ("" when absent).
  std::string QueryValue(std::string_view name) const;
};

// What the connection does after the handler has answered.
enum class Followup {
  kNone,
  kUpgradeInstallLog,  // accept the WebSocket upgrade of this request
};

// The body of a streamed answer, written piece by piece while the handler still runs
// (server-sent events). Writes never block: the bytes are queued and sent as the
// client reads them.
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Queues the bytes; false (and nothing queued) once the client has gone away or
  // the server is stopping: the producer should stop then.
  virtual bool Write(std::string_view bytes) = 0;
  // Whether the client has gone away or the server is stopping.
  virtual bool Gone() const = 0;
  // Bytes queued but not yet sent (a producer may skip what can be skipped).
  virtual size_t Pending() const = 0;
};

// Produces a streamed body on the handler's thread; the answer ends when it returns.
using BodyProducer = std::function<void(BodyWriter&)>;

struct Response {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Held back this long before it is sent; the wait costs no thread.
  std::chrono::milliseconds delay{0};
  Followup followup = Followup::kNone;
  // When set, the status and headers go out first and the producer writes the body
  // (chunked) on the handler's thread; `body` and `delay` are not used, and the
  // connection closes after it.
  BodyProducer stream;

  void SetHeader(std::string name, std::string value);
  void AddHeader(std::string name, std::string value);
};

// Splits a request target into its decoded path and raw query. An absolute target
// ("http://host/p") yields its path; a bad percent escape is an error.
Status SplitTarget(std::string_view target, std::string& path, std::string& query);

// Decodes %XX escapes; with plus_as_space a '+' becomes a blank (query form).
Result<std::string> PercentDecode(std::string_view text, bool plus_as_space);

bool EqualFold(std::string_view a, std::string_view b);

}  // namespace brenlo::server
