// The install log WebSocket after a successful upgrade: it replays the state's log,
// then forwards every new log message, until either side closes it.
//
// Reading and writing are two asynchronous loops on the connection's strand: the
// read loop only reads (and drops what the client sends, answering pings and the
// closing handshake), the write loop alone writes. Neither holds a thread while it
// waits, so a viewer that stops reading costs its socket and a bounded queue (which
// drops what does not fit), never a thread, and never slows the installation.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "install/log_sink.h"
#include "server/core.h"
#include "wizard/json_codec.h"

namespace brenlo::server {

template <class Stream, class Ticket>
class InstallLogSocket : public std::enable_shared_from_this<InstallLogSocket<Stream, Ticket>> {
 public:
  using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

  InstallLogSocket(Stream&& stream, Ticket ticket, Core& core)
      : ws_(std::move(stream)), executor_(ws_.get_executor()), ticket_(std::move(ticket)), core_(core) {}

  void Accept(HttpRequest request) {
    namespace websocket = boost::beast::websocket;
    request_ = std::move(request);
    boost::beast::get_lowest_layer(ws_).expires_never();
    // The stream lasts as long as the viewer wants it: no idle limit and no pings of
    // our own, only a bound on the handshake.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.read_message_max(64 * 1024);
    ws_.text(true);
    ws_.async_accept(request_, [self = this->shared_from_this()](boost::beast::error_code ec) {
      if (!ec) self->Begin();
    });
  }

 private:
  // The log so far, then every later line, each exactly once.
  void Begin() {
    std::weak_ptr<InstallLogSocket> weak = this->shared_from_this();
    install::LogFollow follow = install::FollowLog(*core_.states.Current(), core_.broadcaster, [weak] {
      if (auto self = weak.lock()) self->Wake();
    });
    queue_ = std::move(follow.queue);
    replay_ = std::move(follow.replay);
    Read();
    Pump();
  }

  // From any thread: schedules one Pump on the strand unless one is pending.
  void Wake() {
    if (wake_pending_.exchange(true)) return;
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      self->wake_pending_ = false;
      self->Pump();
    });
  }

  void Read() {
    buffer_.clear();
    ws_.async_read(buffer_, [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
      if (ec) return self->Finish();
      self->Read();
    });
  }

  // Writes the next message, if any, unless a write is under way.
  void Pump() {
    if (writing_ || finished_) return;
    if (!NextMessage(outgoing_)) {
      if (queue_->closed()) Finish();
      return;
    }
    writing_ = true;
    ws_.async_write(boost::asio::buffer(outgoing_),
                    [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
                      self->writing_ = false;
                      if (ec) return self->Finish();
                      self->Pump();
                    });
  }

  bool NextMessage(std::string& out) {
    if (replayed_ < replay_.size()) {
      out = wizard::EncodeJson(replay_[replayed_++]);
      if (replayed_ == replay_.size()) replay_ = {};
      return true;
    }
    std::optional<install::SubscriberQueue::Message> message = queue_->TryPop();
    if (!message) return false;
    out = (*message)->json;
    return true;
  }

  // Every way out ends here: the subscription ends and the connection closes. (When
  // the server stops, its broadcaster closes the queues of sockets still open.)
  void Finish() {
    if (finished_) return;
    finished_ = true;
    core_.broadcaster.Unsubscribe(queue_);
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  boost::beast::websocket::stream<Stream> ws_;
  const typename boost::beast::websocket::stream<Stream>::executor_type executor_;
  Ticket ticket_;
  Core& core_;
  HttpRequest request_;
  boost::beast::flat_buffer buffer_;
  install::Broadcaster::Queue queue_;
  std::vector<wizard::LogMessage> replay_;
  size_t replayed_ = 0;
  std::string outgoing_;
  bool writing_ = false;
  bool finished_ = false;
  std::atomic<bool> wake_pending_{false};
};

}  // namespace brenlo::server
