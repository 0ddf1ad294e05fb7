/*
 * Accepted sockets are admitted against per-client connection limits and then served by one
 * templated session type that handles plain TCP and TLS alike. StartSession reserves a ticket; for
 * TLS it parks the bare socket in FirstBytesWait until bytes arrive, then builds an HttpSession,
 * which does the handshake, reads a header, picks the body limit from whether the request carries
 * a valid session, reads the body and dispatches. Some requests are answered on the strand; the
 * others go to the handler pool, whose result is posted back or streamed. After a write, a
 * keep-alive connection loops back to ReadHeader; otherwise it closes, or upgrades to the
 * install-log WebSocket, which takes over the stream and the ticket. Each pending async step holds
 * a shared_ptr to the session, so the session lives while any operation is outstanding.
 */
#include "server/http_session.h"

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/handlers.h"
#include "server/install_log_socket.h"
#include "server/json_answer.h"
#include "server/request_reading.h"
#include "server/sessions.h"
#include "server/streamed_body.h"

namespace brenlo::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TLSStream = beast::ssl_stream<beast::tcp_stream>;
using HttpResponse = http::response<http::string_body>;

// Chooses the TLS branches at compile time; any other stream type takes the plain-TCP path.
template <class Stream>
constexpr bool kIsTLS = std::is_same_v<Stream, TLSStream>;

// How long a closing TLS connection waits for the client's close_notify.
constexpr std::chrono::seconds kShutdownWait{5};

// Holds a connection's place in the limits for as long as it lives, through a
// WebSocket upgrade too.
class ConnectionTicket {
 public:
  // Built only after limits.TryAdd has succeeded in StartSession, so the destructor's Remove
  // undoes exactly one successful add.
  ConnectionTicket(ServeContext& context, std::string client) : context_(&context), client_(std::move(client)) {}
  // The move nulls the source's context, so a moved-from ticket's destructor does nothing and only
  // the last holder gives the place back as the ticket passes from StartSession to FirstBytesWait,
  // HttpSession and InstallLogSocket.
  ConnectionTicket(ConnectionTicket&& other) noexcept
      : context_(std::exchange(other.context_, nullptr)), client_(std::move(other.client_)) {}
  ConnectionTicket(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(const ConnectionTicket&) = delete;
  ConnectionTicket& operator=(ConnectionTicket&&) = delete;
  ~ConnectionTicket() {
    if (context_) context_->limits.Remove(client_);
  }

 private:
  ServeContext* context_;
  std::string client_;
};

// Compares against the category of a known Beast HTTP error, so any HTTP parse error counts as a
// malformed request (answered 400). The three exclusions mean the peer closed mid-message, and
// those end in a silent close. The limit errors never reach here because ReadFailed checks them
// first.
bool IsProtocolError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message &&
         ec != http::error::short_read;
}

// The routed answer; a handler that throws answers 500.
Response Handle(Core& core, const Request& request) {
  // The catch-all keeps a handler's exception from escaping into an I/O thread or a pool thread;
  // the client gets a JSON 500 instead.
  try {
    return Route(core, request);
  } catch (...) {
    return JsonErr("internal error", 500);
  }
}

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  // flat_buffer's argument is its maximum size: the full header limit plus 16 KiB of body bytes
  // that may arrive together with the header. A header that overflows it fails with
  // buffer_overflow and gets a 431.
  HttpSession(Stream&& stream, ServeContext& context, ConnectionTicket ticket, std::string remote)
      : stream_(std::move(stream)),
        context_(context),
        ticket_(std::move(ticket)),
        remote_(std::move(remote)),
        buffer_(kHeaderLimit + 16 * 1024),
        delay_(stream_.get_executor()) {}

  // The TLS handshake must end before the deadline, counted from the accept.
  void Start(std::chrono::steady_clock::time_point deadline) {
    // For TLS the accept-based deadline covers both the wait for first bytes and the handshake.
    // ReadHeader then replaces it with a fresh read_timeout.
    if constexpr (kIsTLS<Stream>) {
      beast::get_lowest_layer(stream_).expires_at(deadline);
      stream_.async_handshake(net::ssl::stream_base::server,
                              beast::bind_front_handler(&HttpSession::OnHandshake, Self()));
    } else {
      ReadHeader();
    }
  }

 private:
  std::shared_ptr<HttpSession> Self() { return this->shared_from_this(); }

  // A failed or timed-out handshake cannot carry an HTTP answer, so the socket is just closed.
  void OnHandshake(beast::error_code ec) {
    if (ec) return CloseNow();
    ReadHeader();
  }

  // The read limit covers the wait for the request, its header and its body.
  void ReadHeader() {
    // A Beast parser handles only one message, so each request on a keep-alive connection gets a
    // new one. The body limit starts at the larger session limit and OnHeader narrows it when
    // there is no valid session.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kSessionBodyLimit);
    // ReadBody does not reset this expiry, so one read_timeout bounds the idle wait, the header
    // and the body together. It restarts for each request on the connection.
    beast::get_lowest_layer(stream_).expires_after(context_.read_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::OnHeader, Self()));
  }

  void OnHeader(beast::error_code ec, size_t) {
    if (ec) return ReadFailed(ec, true);
    // Only the headers exist at this point, so a header-only Request lets the session check run
    // before any body bytes are accepted.
    Request header_only;
    header_only.headers = HeadersOf(parser_->get().base());
    // Without a valid session, a declared Content-Length above 64 KiB is refused with 413 before
    // reading: 100000 gets a 413, while 1000 goes on. Lowering the parser limit also stops chunked
    // bodies, which declare no length, at 64 KiB during the read.
    if (!CarriesValidSession(context_.core.sessions, header_only)) {
      const auto length = parser_->content_length();
      if (length && *length > kOpenBodyLimit) return SendError(413, "request body too large");
      parser_->body_limit(kOpenBodyLimit);
    }
    // is_done is already true when the header announces no body, for example a GET without
    // Content-Length.
    if (parser_->is_done()) return Dispatch();
    const auto expect = parser_->get()[http::field::expect];
    // The interim 100 Continue is sent only after the size check above, so a client waiting on it
    // is refused an oversized upload before it sends the body.
    if (beast::iequals(expect, "100-continue")) return SendContinue();
    ReadBody();
  }

  void SendContinue() {
    // Stored in a member so the message outlives the async write that refers to it.
    continue_ = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(stream_, *continue_, [self = Self()](beast::error_code ec, size_t) {
      if (ec) return self->CloseNow();
      self->ReadBody();
    });
  }

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&HttpSession::OnBody, Self()));
  }

  void OnBody(beast::error_code ec, size_t) {
    if (ec) return ReadFailed(ec, false);
    Dispatch();
  }

  // in_header separates a buffer overflow during the header (431) from one during the body, which
  // IsProtocolError turns into a 400.
  void ReadFailed(beast::error_code ec, bool in_header) {
    if (ec == http::error::header_limit || (in_header && ec == http::error::buffer_overflow)) {
      return SendError(431, "request header too large");
    }
    if (ec == http::error::body_limit) return SendError(413, "request body too large");
    if (IsProtocolError(ec)) return SendError(400, "bad request");
    CloseNow();  // the client left, or the read limit passed
  }

  void Dispatch() {
    // Moves the finished message out of the parser. The timeout is lifted so a slow handler is not
    // cut off by the read limit.
    request_ = parser_->release();
    parser_.reset();
    beast::get_lowest_layer(stream_).expires_never();
    std::optional<Request> read = ToRequest(request_, remote_, kIsTLS<Stream>);
    if (!read) return SendError(400, "bad request target");
    // These requests are handled right here on the session's strand, without a hop to the pool.
    if (AnswersAtOnce(*read)) return Answer(Handle(context_.core, *read), false);
    // Captured so the pool thread can post the answer back to the session's executor instead of
    // touching the stream from its own thread.
    auto executor = stream_.get_executor();
    const bool accepted =
        context_.pool.Submit([self = Self(), request = std::move(*read), executor]() mutable {
          Response response = Handle(self->context_.core, request);
          // A streamed answer stays on the pool thread: StreamAnswer runs the producer there.
          if (response.stream) return self->StreamAnswer(std::move(response));
          net::post(executor, [self, response = std::move(response)]() mutable {
            self->Answer(std::move(response), false);
          });
        });
    // If the pool refuses the job, nothing else holds the request, so the client gets a 503 and
    // the connection closes.
    if (!accepted) Answer(JsonErr("server busy", 503), true);
  }

  // On the handler's thread: a streamed answer, produced here and written by the
  // strand; the connection closes after it.
  void StreamAnswer(Response response) {
    // HTTP/1.0 has no chunked encoding, so for it the body simply runs until the connection
    // closes; keep-alive is off in both cases.
    auto header = std::make_shared<http::response<http::empty_body>>();
    header->result(static_cast<unsigned>(response.status));
    header->version(request_.version() == 10 ? 10 : 11);
    for (auto& [name, value] : response.headers) header->insert(name, value);
    header->keep_alive(false);
    header->chunked(request_.version() != 10);
    // The callback given to the body closes the connection gracefully on the session.
    auto body = std::make_shared<StreamedBody<Stream>>(stream_, context_.stopping,
                                                           [self = Self()] { self->CloseGracefully(); });
    body->Begin(std::move(header));
    // A producer's exception is swallowed so End still runs and the partial answer is finished.
    try {
      response.stream(*body);
    } catch (...) {
      // The answer is under way; it ends where the producer failed.
    }
    body->End();
  }

  // An answer to a request that could not be read whole; the connection then closes.
  void SendError(int status, std::string_view text) {
    // Clearing the half-read request keeps its version, keep-alive and method from shaping this
    // error answer; close is forced as well.
    request_ = {};
    Answer(PlainText(text, status), true);
  }

  void Answer(Response response, bool close) {
    // The upgrade writes nothing here; Upgrade hands the stream over instead.
    if (response.followup == Followup::kUpgradeInstallLog) return Upgrade();
    auto message = std::make_shared<HttpResponse>();
    message->result(static_cast<unsigned>(response.status));
    message->version(request_.version() == 10 ? 10 : 11);
    for (auto& [name, value] : response.headers) message->insert(name, value);
    message->body() = std::move(response.body);
    // Keep-alive holds only when the caller did not ask for a close and the request allows it;
    // otherwise need_eof makes Write close afterwards.
    message->keep_alive(!close && request_.keep_alive());
    // prepare_payload runs before the body is cleared, so a HEAD answer carries the Content-Length
    // a GET would get.
    message->prepare_payload();
    if (request_.method() == http::verb::head) message->body().clear();
    // The delay runs on a timer, not a thread. The wait's error code is ignored, so the message is
    // written either way.
    if (response.delay.count() > 0) {
      delay_.expires_after(response.delay);
      delay_.async_wait([self = Self(), message](beast::error_code) { self->Write(message); });
      return;
    }
    Write(std::move(message));
  }

  // Writing has no time limit: long answers and slow readers are never cut.
  void Write(std::shared_ptr<HttpResponse> message) {
    // The message is kept in response_ so it stays alive through async_write; it is reset only
    // after a successful write, before the next read.
    response_ = std::move(message);
    beast::get_lowest_layer(stream_).expires_never();
    http::async_write(stream_, *response_, [self = Self()](beast::error_code ec, size_t) {
      if (ec) return self->CloseNow();
      if (self->response_->need_eof()) return self->CloseGracefully();
      self->response_.reset();
      self->ReadHeader();
    });
  }

  void Upgrade() {
    // The stream and the ticket move into the WebSocket object, so the limit place stays taken for
    // the socket's life. This session is left with a moved-from stream and ends when its last
    // reference drops.
    auto socket = std::make_shared<InstallLogSocket<Stream, ConnectionTicket>>(std::move(stream_), std::move(ticket_),
                                                                             context_.core);
    socket->Accept(std::move(request_));
  }

  void CloseGracefully() {
    // TLS shutdown waits at most kShutdownWait for the peer and then closes. Plain TCP only sends
    // FIN; the socket itself closes when the session is destroyed.
    if constexpr (kIsTLS<Stream>) {
      beast::get_lowest_layer(stream_).expires_after(kShutdownWait);
      stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseNow(); });
    } else {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
  }

  // Closing cancels any pending operation; those handlers complete with errors and release their
  // references to the session.
  void CloseNow() {
    beast::error_code ignored;
    beast::get_lowest_layer(stream_).socket().close(ignored);
  }

  Stream stream_;
  ServeContext& context_;
  ConnectionTicket ticket_;
  std::string remote_;
  beast::flat_buffer buffer_;
  // Empty between requests; ReadHeader creates it and Dispatch resets it.
  std::optional<http::request_parser<http::string_body>> parser_;
  // Kept after dispatch because Answer and StreamAnswer read its version, keep-alive and method.
  HttpRequest request_;
  std::shared_ptr<HttpResponse> response_;
  std::shared_ptr<http::response<http::empty_body>> continue_;
  net::steady_timer delay_;
};

// Holds an accepted TLS connection until its first bytes arrive. The TLS stream's
// buffers take tens of kilobytes, so a connection that never sends anything costs
// only its socket. The read limit runs from the accept.
class FirstBytesWait : public std::enable_shared_from_this<FirstBytesWait> {
 public:
  // The deadline is fixed at construction, which is right after the accept, and is handed on to
  // the handshake.
  FirstBytesWait(tcp::socket socket, ServeContext& context, ConnectionTicket ticket, std::string remote)
      : socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        context_(context),
        ticket_(std::move(ticket)),
        remote_(std::move(remote)),
        deadline_(std::chrono::steady_clock::now() + context.read_timeout) {}

  // The timer and the readiness wait race. If the timer fires, it cancels the wait, whose handler
  // sees an error and returns; the last references then drop, the socket closes and the ticket is
  // released. If bytes arrive first, the timer is cancelled and the TLS session starts.
  void Start() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      beast::error_code ignored;
      // Only on a real expiry: the cancel from the wait handler completes this wait with an error,
      // and then nothing may be done.
      if (!ec) self->socket_.cancel(ignored);
    });
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
      self->timer_.cancel();
      if (ec) return;  // the read limit passed
      std::make_shared<HttpSession<TLSStream>>(TLSStream(std::move(self->socket_), *self->context_.tls),
                                               self->context_, std::move(self->ticket_), std::move(self->remote_))
          ->Start(self->deadline_);
    });
  }

 private:
  tcp::socket socket_;
  net::steady_timer timer_;
  ServeContext& context_;
  ConnectionTicket ticket_;
  std::string remote_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

// A v4-mapped IPv6 address is turned back into IPv4 so the same client looks the same on either
// stack. Only true IPv6 gets brackets, so the port stays separable.
std::string EndpointText(const tcp::endpoint& endpoint) {
  net::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
  }
  const std::string port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

void StartSession(tcp::socket socket, ServeContext& context) {
  beast::error_code ec;
  const tcp::endpoint peer = socket.remote_endpoint(ec);
  // A socket whose peer cannot be read is dropped; destroying it closes the connection.
  if (ec) return;  // the client is already gone
  std::string client = ConnectionLimits::ClientKey(peer.address());
  // The client key, not the full endpoint, is what counts against the limits.
  if (!context.limits.TryAdd(client)) return;  // the socket closes here
  ConnectionTicket ticket(context, std::move(client));
  std::string remote = EndpointText(peer);
  // A non-null TLS context means every connection on this server is TLS.
  if (context.tls != nullptr) {
    std::make_shared<FirstBytesWait>(std::move(socket), context, std::move(ticket), std::move(remote))->Start();
  } else {
    std::make_shared<HttpSession<PlainStream>>(PlainStream(std::move(socket)), context, std::move(ticket),
                                               std::move(remote))
        ->Start(std::chrono::steady_clock::now() + context.read_timeout);
  }
}

}  // namespace brenlo::server
