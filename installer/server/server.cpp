#include "server/server.h"

#include <sys/resource.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <openssl/ssl.h>

#include "common/diag_log.h"
#include "server/core.h"
#include "server/handler_pool.h"
#include "server/http_session.h"
#include "server/net_addr.h"
#include "server/tls_bootstrap.h"

namespace brenlo::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Threads that wait for and read from connections; each runs an I/O context of its own
// (no lock or wake-up shared between them), and new connections go to them in turn.
// They run only the handlers that answer from memory at once.
constexpr size_t kIOThreads = 2;
// Requests that run their handlers at the same time, and those that may wait for a
// free handler thread; beyond both a request is answered 503.
constexpr size_t kMaxHandlerThreads = 64;
constexpr size_t kMaxQueuedRequests = 512;
// Connections beyond this (or beyond the per-client limit of the configuration) are
// closed as soon as they are accepted.
constexpr size_t kMaxConnections = 4096;
// The pause before accepting again after accept failed (e.g. out of descriptors).
constexpr std::chrono::milliseconds kAcceptRetry{50};

// A server holds a descriptor per client: allow as many as the hard limit permits.
void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

Result<tcp::endpoint> ListenEndpoint(net::io_context& ioc, const std::string& listen_addr) {
  Result<HostPort> parts = SplitHostPort(listen_addr);
  if (!parts) return Wrap("listen tcp " + listen_addr, parts.AsError());
  char* end = nullptr;
  const unsigned long port = std::strtoul(parts->port.c_str(), &end, 10);
  if (parts->port.empty() || *end != '\0' || port > 65535) {
    return Error{"listen tcp " + listen_addr + ": invalid port"};
  }
  const auto port16 = static_cast<unsigned short>(port);
  if (parts->host.empty()) return tcp::endpoint(tcp::v6(), port16);
  boost::system::error_code ec;
  const net::ip::address address = net::ip::make_address(parts->host, ec);
  if (!ec) return tcp::endpoint(address, port16);
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(parts->host, parts->port, ec);
  if (ec || results.empty()) {
    return Error{"listen tcp " + listen_addr + ": lookup " + parts->host + ": " + ec.message()};
  }
  return results.begin()->endpoint();
}

Status Listen(net::io_context& ioc, tcp::acceptor& acceptor, const std::string& listen_addr) {
  Result<tcp::endpoint> endpoint = ListenEndpoint(ioc, listen_addr);
  if (!endpoint) return endpoint.AsError();
  const std::string prefix = "listen tcp " + listen_addr + ": ";
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (ec) return Error{prefix + "socket: " + ec.message()};
  acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (endpoint->address().is_v6() && endpoint->address().is_unspecified()) {
    acceptor.set_option(net::ip::v6_only(false), ec);  // every IPv4 and IPv6 address
  }
  acceptor.bind(*endpoint, ec);
  if (ec) return Error{prefix + "bind: " + ec.message()};
  acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) return Error{prefix + "listen: " + ec.message()};
  return Status::Ok();
}

// TLS 1.2 offers only forward-secret AEAD suites (the CBC ones are gone); TLS 1.3's
// suites are all AEAD. The server's order wins.
constexpr char kTLS12Ciphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

Result<std::unique_ptr<net::ssl::context>> TLSContext(const TLSMaterial& material) {
  auto context = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  if (SSL_CTX_set_cipher_list(native, kTLS12Ciphers) != 1) return Error{"set cipher list: no cipher available"};
  SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_RENEGOTIATION);
  // Connections that wait for the rest of a request keep no idle record buffers.
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  boost::system::error_code ec;
  context->use_certificate_chain(net::buffer(material.cert_pem), ec);
  if (!ec) context->use_private_key(net::buffer(material.key_pem), net::ssl::context::pem, ec);
  if (ec) return Error{"load server certificate: " + ec.message()};
  return context;
}

// Accepts connections one after another; each gets a strand on the next I/O context.
class AcceptLoop {
 public:
  AcceptLoop(tcp::acceptor& acceptor, ServeContext& context, std::vector<std::unique_ptr<net::io_context>>& contexts)
      : acceptor_(acceptor), context_(context), contexts_(contexts), retry_(acceptor.get_executor()) {}

  void Accept() {
    net::io_context& next = *contexts_[next_++ % contexts_.size()];
    acceptor_.async_accept(net::make_strand(next),
                           [this](boost::system::error_code ec, tcp::socket socket) {
                             OnAccept(ec, std::move(socket));
                           });
  }

 private:
  void OnAccept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted) return;
    if (ec) {
      retry_.expires_after(kAcceptRetry);
      retry_.async_wait([this](boost::system::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    StartSession(std::move(socket), context_);
    Accept();
  }

  tcp::acceptor& acceptor_;
  ServeContext& context_;
  std::vector<std::unique_ptr<net::io_context>>& contexts_;
  size_t next_ = 0;
  net::steady_timer retry_;
};

void RunIO(net::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      DiagLog(std::string("I/O thread: ") + e.what());
    }
  }
}

}  // namespace

Server::Server(Config config) : core_(std::make_unique<Core>(std::move(config))) {}

Server::~Server() = default;

std::shared_ptr<wizard::State> Server::state() { return core_->states.Current(); }
const Config& Server::config() const { return core_->config; }

void Server::SetListening(Result<std::uint16_t> outcome) {
  std::lock_guard lock(mutex_);
  listening_ = std::move(outcome);
  changed_.notify_all();
}

Result<std::uint16_t> Server::WaitListening() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return listening_.has_value(); });
  return *listening_;
}

void Server::Shutdown() {
  std::lock_guard lock(mutex_);
  stop_requested_ = true;
  changed_.notify_all();
}

Status Server::Run() {
  const Error closed{"server closed"};
  {
    std::lock_guard lock(mutex_);
    if (started_) return Error{"server already started"};
    started_ = true;
  }
  auto fail = [this](Error error) -> Status {
    SetListening(error);
    return error;
  };
  const Config& config = core_->config;
  std::unique_ptr<net::ssl::context> tls;
  if (!config.no_tls) {
    Result<TLSMaterial> material = BootstrapTLS(config.listen_addr, config.tls_dir);
    if (!material) return fail(Wrap("tls", material.AsError()));
    core_->ca_pem = material->ca_pem;
    Result<std::unique_ptr<net::ssl::context>> context = TLSContext(*material);
    OPENSSL_cleanse(material->key_pem.data(), material->key_pem.size());
    if (!context) return fail(Wrap("tls", context.AsError()));
    tls = std::move(context).value();
  }
  RaiseFileLimit();

  HandlerPool pool(kMaxHandlerThreads, kMaxQueuedRequests);
  ServeContext context{*core_, pool, config.read_timeout, tls.get(),
                       ConnectionLimits(kMaxConnections, config.max_connections_per_client)};
  std::vector<std::unique_ptr<net::io_context>> contexts;
  // A context without connections yet must keep its thread waiting, not end it.
  std::vector<net::executor_work_guard<net::io_context::executor_type>> keep_running;
  for (size_t i = 0; i < kIOThreads; ++i) {
    contexts.push_back(std::make_unique<net::io_context>(1));
    keep_running.push_back(net::make_work_guard(*contexts.back()));
  }
  net::io_context& ioc = *contexts.front();
  tcp::acceptor acceptor(ioc);
  if (Status listened = Listen(ioc, acceptor, config.listen_addr); !listened) {
    return fail(listened.AsError());
  }
  AcceptLoop loop(acceptor, context, contexts);
  loop.Accept();
  std::vector<std::thread> io_threads;
  for (auto& each : contexts) io_threads.emplace_back([&each] { RunIO(*each); });
  SetListening(acceptor.local_endpoint().port());

  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stop_requested_; });
  }
  context.stopping = true;
  for (auto& each : contexts) each->stop();
  for (std::thread& thread : io_threads) thread.join();
  // Log viewers still connected wake their (stopped) strands no more.
  core_->broadcaster.CloseAll();
  pool.Stop();
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return closed;
}

Result<std::unique_ptr<Server>> New(Config config) {
  return std::make_unique<Server>(std::move(config));
}

}  // namespace brenlo::server
