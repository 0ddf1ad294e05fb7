/*
 * A test-side HTTP/1.1 and WebSocket client built on Boost.Beast, over plain TCP or TLS. Each
 * operation starts one asynchronous call whose handler stores its error code into a local preset
 * to would_block. It then runs the object's own io_context for a bounded time, so every call is
 * synchronous, and a result still at would_block means the operation never finished. Client and
 * WebSocketOver are templates over the stream type, chosen by Endpoint::tls in the Connect
 * factories. Fetch, Login, TryWebSocket and TLSHandshake build one-shot helpers on top of them.
 * NextBodyPiece needs a prior SendForStream.
 */
#include "http_client_support.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace brenlo::server::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

using PlainStream = beast::tcp_stream;
using TLSStream = beast::ssl_stream<beast::tcp_stream>;

// Runs the started operations to completion; false when the context had to stop.
bool RunAll(net::io_context& ioc, std::chrono::milliseconds limit) {
  // restart clears the stopped state left by the previous run. The extra second past limit lets
  // the stream's own expiry, usually set to limit, fire first and complete the handler with a
  // timeout error.
  ioc.restart();
  ioc.run_for(limit + std::chrono::seconds(1));
  return ioc.stopped();
}

// Copies the status and the headers in order, keeping duplicates, and moves the body out of
// message, which is why message is a non-const reference.
Answer ToAnswer(http::response<http::string_body>& message) {
  Answer answer;
  answer.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  answer.body = std::move(message.body());
  return answer;
}

// Without a CA the context keeps Asio's default verify mode, so the peer is not verified.
std::unique_ptr<net::ssl::context> ClientContext(const Endpoint& endpoint) {
  auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
  if (!endpoint.ca_pem.empty()) {
    context->add_certificate_authority(net::buffer(endpoint.ca_pem));
    context->set_verify_mode(net::ssl::verify_peer);
  }
  return context;
}

template <class Stream>
class Client : public HttpClient {
 public:
  // stream_ is declared after ioc_ and context_, and MakeStream uses both, so the declaration
  // order of the members below must stay as it is.
  Client(const Endpoint& endpoint, std::unique_ptr<net::ssl::context> context)
      : endpoint_(endpoint), context_(std::move(context)), stream_(MakeStream()) {}

  Status Open() {
    beast::error_code result = net::error::would_block;
    // With a source address, the socket is opened and bound to it with port 0 (any port) before
    // connecting, so the server sees that address.
    if (!endpoint_.source.empty()) {
      Lowest().socket().open(tcp::v4(), result);
      if (!result) Lowest().socket().bind(tcp::endpoint(net::ip::make_address(endpoint_.source), 0), result);
      if (result) return Error{"bind " + endpoint_.source + ": " + result.message()};
      // Reset so that a connect that never completes is reported as would_block rather than as
      // success.
      result = net::error::would_block;
    }
    Lowest().expires_after(kClientWait);
    Lowest().async_connect(tcp::endpoint(net::ip::make_address(endpoint_.host), endpoint_.port),
                           [&](beast::error_code ec) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"connect: " + result.message()};
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      if (!endpoint_.ca_pem.empty()) {
        // Makes verification also require that the certificate names host as an IP address.
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream_.native_handle()),
                                      endpoint_.host.c_str());
      }
      result = net::error::would_block;
      stream_.async_handshake(net::ssl::stream_base::client,
                              [&](beast::error_code ec) { result = ec; });
      RunAll(ioc_, kClientWait);
      if (result) return Error{"handshake: " + result.message()};
    }
    return Status::Ok();
  }

  Result<Answer> Send(const std::string& method, const std::string& target,
                      const HeaderList& headers, const std::string& body) override {
    if (Status sent = Write(method, target, headers, body); !sent) return sent.AsError();
    // HEAD answers carry no body, so the parser is told not to expect one.
    return ReadAnswer(method == "HEAD");
  }

  Status Write(const std::string& method, const std::string& target, const HeaderList& headers,
               const std::string& body) {
    http::request<http::string_body> request;
    request.method_string(method);
    request.target(target);
    request.version(11);
    request.set(http::field::host, endpoint_.host + ":" + std::to_string(endpoint_.port));
    // insert rather than set, so repeated names in headers are all sent.
    for (const auto& [name, value] : headers) request.insert(name, value);
    request.body() = body;
    // prepare_payload sets Content-Length. A bodiless POST thus sends Content-Length: 0, while a
    // bodiless GET sends no length header.
    if (!body.empty() || method == "POST") request.prepare_payload();
    beast::error_code result = net::error::would_block;
    Lowest().expires_after(kClientWait);
    http::async_write(stream_, request, [&](beast::error_code ec, size_t) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"write: " + result.message()};
    return Status::Ok();
  }

  // The bytes are written as given, with no framing. One answer is then parsed from buffer_, which
  // may still hold bytes from an earlier read.
  Result<Answer> SendRaw(const std::string& bytes) override {
    beast::error_code result = net::error::would_block;
    Lowest().expires_after(kClientWait);
    net::async_write(stream_, net::buffer(bytes), [&](beast::error_code ec, size_t) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"write: " + result.message()};
    return ReadAnswer(false);
  }

  // Reads one byte with the expiry set to limit. A timeout means the connection is still open, and
  // a byte means data arrived. Any other error, such as EOF, a reset or a TLS short read, counts
  // as closed.
  Status WaitClosed(std::chrono::milliseconds limit) override {
    beast::error_code result = net::error::would_block;
    char byte = 0;
    Lowest().expires_after(limit);
    stream_.async_read_some(net::buffer(&byte, 1),
                            [&](beast::error_code ec, size_t) { result = ec; });
    RunAll(ioc_, limit);
    if (result == beast::error::timeout) return Error{"still open"};
    if (!result) return Error{"data arrived"};
    return Status::Ok();
  }

  Result<Answer> SendForStream(const std::string& method, const std::string& target, const HeaderList& headers,
                               const std::string& body) override {
    if (Status sent = Write(method, target, headers, body); !sent) return sent.AsError();
    // A fresh buffer_body parser for each streamed answer, with no body limit. The header read may
    // pull body bytes into buffer_, and NextBodyPiece parses them from there.
    stream_parser_.emplace();
    stream_parser_->body_limit(boost::none);
    beast::error_code result = net::error::would_block;
    Lowest().expires_after(kClientWait);
    http::async_read_header(stream_, buffer_, *stream_parser_, [&](beast::error_code ec, size_t) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"read header: " + result.message()};
    Answer answer;
    answer.status = static_cast<int>(stream_parser_->get().result_int());
    for (const auto& field : stream_parser_->get()) {
      answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return answer;
  }

  // Points the buffer_body at a 4 KiB stack array and reads until bytes land in it. need_buffer
  // only means the array filled up. The body's remaining size shrinks as bytes are written, so got
  // is 4096 minus what is left. A read that parses only framing, such as a chunk header, loops
  // again under the same deadline. An empty optional means the parser finished the body.
  Result<std::optional<std::string>> NextBodyPiece(std::chrono::milliseconds limit) override {
    if (!stream_parser_) return Error{"no streamed answer"};
    char piece[4096];
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!stream_parser_->is_done()) {
      stream_parser_->get().body().data = piece;
      stream_parser_->get().body().size = sizeof piece;
      beast::error_code result = net::error::would_block;
      Lowest().expires_at(deadline);
      http::async_read_some(stream_, buffer_, *stream_parser_, [&](beast::error_code ec, size_t) { result = ec; });
      RunAll(ioc_, limit);
      if (result && result != http::error::need_buffer) return Error{"read body: " + result.message()};
      const size_t got = sizeof piece - stream_parser_->get().body().size;
      if (got > 0) return std::optional<std::string>(std::string(piece, got));
    }
    return std::optional<std::string>();
  }

  // Errors are ignored, and no TLS close_notify is sent, so the server sees the TCP connection end
  // abruptly.
  void Drop() override {
    beast::error_code ignored;
    Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    Lowest().socket().close(ignored);
  }

 private:
  Stream MakeStream() {
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      return Stream(ioc_, *context_);
    } else {
      return Stream(ioc_);
    }
  }
  // The tcp_stream beneath any TLS layer, which owns the socket and the expiry timer.
  beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

  Result<Answer> ReadAnswer(bool head) {
    http::response_parser<http::string_body> parser;
    // Whole answers are read into a string, up to a 64 MiB body.
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(head);
    beast::error_code result = net::error::would_block;
    Lowest().expires_after(kClientWait);
    http::async_read(stream_, buffer_, parser, [&](beast::error_code ec, size_t) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"read: " + result.message()};
    auto message = parser.release();
    return ToAnswer(message);
  }

  Endpoint endpoint_;
  net::io_context ioc_;
  std::unique_ptr<net::ssl::context> context_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::buffer_body>> stream_parser_;
};

template <class Stream>
class WebSocketOver : public WebSocketClient {
 public:
  // Follows the same pattern as Client, with the same member-order rule for ws_. Unlike
  // Client::Open, there is no source binding and no check that the certificate names the host IP.
  explicit WebSocketOver(const Endpoint& endpoint)
      : endpoint_(endpoint), context_(ClientContext(endpoint)), ws_(MakeStream()) {}

  // Connects and attempts the upgrade; an error only when the transport failed.
  Status Open(const std::string& target, const HeaderList& headers) {
    auto& lowest = beast::get_lowest_layer(ws_);
    beast::error_code result = net::error::would_block;
    lowest.expires_after(kClientWait);
    lowest.async_connect(tcp::endpoint(net::ip::make_address(endpoint_.host), endpoint_.port),
                         [&](beast::error_code ec) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"connect: " + result.message()};
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      result = net::error::would_block;
      ws_.next_layer().async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) { result = ec; });
      RunAll(ioc_, kClientWait);
      if (result) return Error{"handshake: " + result.message()};
    }
    // The decorator sets each given header on the upgrade request, replacing any field of the same
    // name that Beast would add.
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& [name, value] : headers) request.set(name, value);
    }));
    websocket::response_type response;
    result = net::error::would_block;
    lowest.expires_after(kClientWait);
    ws_.async_handshake(response, endpoint_.host + ":" + std::to_string(endpoint_.port), target,
                        [&](beast::error_code ec) { result = ec; });
    RunAll(ioc_, kClientWait);
    // The response's status and body are recorded whatever the handshake result. A refused upgrade
    // still returns Ok, so callers test for status 101. The expiry is cleared so that later reads
    // are bounded only by the run time in Next.
    status_ = static_cast<int>(response.result_int());
    body_ = response.body();
    lowest.expires_never();
    return Status::Ok();
  }

  int status() const override { return status_; }
  const std::string& body() const override { return body_; }

  // A new read starts only when none is pending, so a read that outlasts one call carries over to
  // the next. While reading_ stays true, nothing has arrived yet. buffer_ is cleared only when a
  // new read starts, so a returned string is exactly one message.
  Result<std::optional<std::string>> Next(std::chrono::milliseconds limit) override {
    if (!reading_) {
      reading_ = true;
      read_result_ = net::error::would_block;
      buffer_.clear();
      ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
        read_result_ = ec;
        reading_ = false;
      });
    }
    ioc_.restart();
    ioc_.run_for(limit);
    if (reading_) return std::optional<std::string>();
    if (read_result_) return Error{"read: " + read_result_.message()};
    return std::optional<std::string>(beast::buffers_to_string(buffer_.data()));
  }

  // Sends a normal close frame and waits for the peer's close. No expiry is set on the stream, so
  // only the one-second margin beyond kClientWait in RunAll bounds the wait.
  Status Close() override {
    beast::error_code result = net::error::would_block;
    ws_.async_close(websocket::close_code::normal, [&](beast::error_code ec) { result = ec; });
    RunAll(ioc_, kClientWait);
    if (result) return Error{"close: " + result.message()};
    return Status::Ok();
  }

 private:
  websocket::stream<Stream> MakeStream() {
    if constexpr (std::is_same_v<Stream, TLSStream>) {
      return websocket::stream<Stream>(ioc_, *context_);
    } else {
      return websocket::stream<Stream>(ioc_);
    }
  }

  Endpoint endpoint_;
  net::io_context ioc_;
  std::unique_ptr<net::ssl::context> context_;
  websocket::stream<Stream> ws_;
  int status_ = 0;
  std::string body_;
  beast::flat_buffer buffer_;
  bool reading_ = false;
  beast::error_code read_result_;
};

template <class Stream>
Result<std::unique_ptr<WebSocketClient>> OpenWebSocket(const Endpoint& endpoint, const std::string& target,
                                                       const HeaderList& headers) {
  auto client = std::make_unique<WebSocketOver<Stream>>(endpoint);
  if (Status opened = client->Open(target, headers); !opened) return opened.AsError();
  return std::unique_ptr<WebSocketClient>(std::move(client));
}

}  // namespace

std::optional<std::string> Answer::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // Names compare case-insensitively, and the first match wins.
    if (EqualFold(key, name)) return value;
  }
  return std::nullopt;
}

std::vector<std::string> Answer::AllHeaders(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (EqualFold(key, name)) out.push_back(value);
  }
  return out;
}

Result<std::unique_ptr<HttpClient>> HttpClient::Connect(const Endpoint& endpoint) {
  if (endpoint.tls) {
    auto client = std::make_unique<Client<TLSStream>>(endpoint, ClientContext(endpoint));
    if (Status s = client->Open(); !s) return s.AsError();
    return std::unique_ptr<HttpClient>(std::move(client));
  }
  // A plain client gets no SSL context, which MakeStream never uses for PlainStream.
  auto client = std::make_unique<Client<PlainStream>>(endpoint, nullptr);
  if (Status s = client->Open(); !s) return s.AsError();
  return std::unique_ptr<HttpClient>(std::move(client));
}

Result<Answer> Fetch(const Endpoint& endpoint, const std::string& method, const std::string& target,
                     const HeaderList& headers, const std::string& body) {
  // Each call opens a new connection, which closes when the client is destroyed as Fetch returns.
  Result<std::unique_ptr<HttpClient>> client = HttpClient::Connect(endpoint);
  if (!client) return client.AsError();
  return (*client)->Send(method, target, headers, body);
}

Result<std::unique_ptr<WebSocketClient>> WebSocketClient::Connect(const Endpoint& endpoint, const std::string& target,
                                                                  const HeaderList& headers) {
  if (endpoint.tls) return OpenWebSocket<TLSStream>(endpoint, target, headers);
  return OpenWebSocket<PlainStream>(endpoint, target, headers);
}

Result<WebSocketOutcome> TryWebSocket(const Endpoint& endpoint, const std::string& target,
                                      const HeaderList& headers) {
  Result<std::unique_ptr<WebSocketClient>> client = WebSocketClient::Connect(endpoint, target, headers);
  if (!client) return client.AsError();
  WebSocketOutcome outcome;
  outcome.status = (*client)->status();
  outcome.body = (*client)->body();
  // A refused upgrade returns at once, leaving stayed_open and closed_cleanly false.
  if (outcome.status != 101) return outcome;
  // Upgraded: nothing may arrive while we wait briefly, then the close handshake.
  Result<std::optional<std::string>> message = (*client)->Next(std::chrono::milliseconds(500));
  // True only when 500 ms passed with no message and no error.
  outcome.stayed_open = message.ok() && !message->has_value();
  outcome.closed_cleanly = (*client)->Close().ok();
  return outcome;
}

std::optional<std::string> SessionCookieValue(const Answer& answer) {
  for (const std::string& cookie : answer.AllHeaders("Set-Cookie")) {
    if (!cookie.starts_with("session=")) continue;
    // Takes the text from after the 8 characters of "session=" up to the first ';'. With no ';',
    // find returns npos, and npos - 8 as a length still reaches the end of the string.
    return cookie.substr(8, cookie.find(';') - 8);
  }
  return std::nullopt;
}

Result<std::string> Login(const Endpoint& endpoint, const std::string& login,
                          const std::string& password) {
  // The JSON is built by plain concatenation, so login and password must not contain quotes or
  // backslashes.
  const std::string body = "{\"login\":\"" + login + "\",\"password\":\"" + password + "\"}";
  Result<Answer> answer = Fetch(endpoint, "POST", "/api/auth/login",
                                {{"Content-Type", "application/json"}}, body);
  if (!answer) return answer.AsError();
  if (answer->status != 200) return Error{"login answered " + std::to_string(answer->status)};
  std::optional<std::string> token = SessionCookieValue(*answer);
  if (!token) return Error{"login set no cookie"};
  return *token;
}

Result<std::string> TLSHandshake(std::uint16_t port, int max_version, const std::string& ciphers) {
  net::io_context ioc;
  net::ssl::context context(net::ssl::context::tls_client);
  // Security level 0 and a TLS 1.0 minimum let the client offer old versions and weak suites, so
  // the outcome depends on what the server accepts. The cipher list affects only suites up to TLS
  // 1.2. The server certificate is not verified.
  SSL_CTX_set_security_level(context.native_handle(), 0);
  SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context.native_handle(), max_version);
  if (SSL_CTX_set_cipher_list(context.native_handle(), ciphers.c_str()) != 1) return Error{"unknown cipher " + ciphers};
  TLSStream stream(ioc, context);
  beast::error_code result = net::error::would_block;
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(kClientWait);
  lowest.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port),
                       [&](beast::error_code ec) { result = ec; });
  RunAll(ioc, kClientWait);
  if (result) return Error{"connect: " + result.message()};
  result = net::error::would_block;
  stream.async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) { result = ec; });
  RunAll(ioc, kClientWait);
  if (result) return Error{result.message()};
  return std::string(SSL_get_version(stream.native_handle())) + " " + SSL_get_cipher_name(stream.native_handle());
}

}  // namespace brenlo::server::testing
