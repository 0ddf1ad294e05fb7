// A streamed answer (server-sent events): the status and headers go out first, then
// the body in chunks as the handler produces them, then the last chunk, and the
// connection closes.
//
// The handler's thread only queues bytes; the connection's strand writes them, so a
// client that reads slowly never blocks the producer. A read kept pending on the
// connection notices a client that goes away, and the producer learns it from Gone().
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/http_types.h"

namespace brenlo::server {

template <class Stream>
class StreamedBody : public BodyWriter, public std::enable_shared_from_this<StreamedBody<Stream>> {
 public:
  using Header = boost::beast::http::response<boost::beast::http::empty_body>;

  // `stream` belongs to the connection, which `close` keeps alive and closes once the
  // answer has ended; `stopping` is the server's flag.
  StreamedBody(Stream& stream, const std::atomic<bool>& stopping, std::function<void()> close)
      : stream_(stream), executor_(stream.get_executor()), stopping_(stopping), close_(std::move(close)) {}

  // From the handler's thread: sends the header (chunked for HTTP/1.1) and starts
  // watching the connection.
  void Begin(std::shared_ptr<Header> header) {
    boost::asio::post(executor_, [self = this->shared_from_this(), header = std::move(header)]() mutable {
      self->SendHeader(std::move(header));
    });
  }

  bool Write(std::string_view bytes) override {
    if (Gone()) return false;
    if (bytes.empty()) return true;
    pending_ += bytes.size();
    boost::asio::post(executor_, [self = this->shared_from_this(), piece = std::string(bytes)]() mutable {
      self->queue_.push_back(std::move(piece));
      self->Pump();
    });
    return true;
  }

  bool Gone() const override { return gone_ || stopping_; }
  size_t Pending() const override { return pending_; }

  // From the handler's thread, once the producer is done: what is queued goes out,
  // then the last chunk, then the connection closes.
  void End() {
    boost::asio::post(executor_, [self = this->shared_from_this()] {
      self->ending_ = true;
      self->Pump();
    });
  }

 private:
  void SendHeader(std::shared_ptr<Header> header) {
    chunked_ = header->chunked();
    serializer_ = std::make_shared<boost::beast::http::response_serializer<boost::beast::http::empty_body>>(*header);
    header_ = std::move(header);
    writing_ = true;
    boost::beast::http::async_write_header(
        stream_, *serializer_, [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
          self->writing_ = false;
          if (ec) return self->Fail();
          self->Watch();
          self->Pump();
        });
  }

  // Anything the client sends is read and dropped; the end of its stream (or an
  // error) means it has gone away.
  void Watch() {
    watching_ = true;
    stream_.async_read_some(boost::asio::buffer(watch_buffer_),
                            [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
                              self->watching_ = false;
                              if (self->closing_) return self->CloseNow();
                              if (ec) return self->Fail();
                              self->Watch();
                            });
  }

  void Pump() {
    if (writing_ || closing_ || header_ == nullptr) return;
    if (!queue_.empty()) {
      writing_ = true;
      auto done = [self = this->shared_from_this()](boost::beast::error_code ec, size_t) {
        self->writing_ = false;
        self->pending_ -= self->queue_.front().size();
        self->queue_.pop_front();
        if (ec) return self->Fail();
        self->Pump();
      };
      if (chunked_) {
        boost::asio::async_write(stream_, boost::beast::http::make_chunk(boost::asio::buffer(queue_.front())),
                                 std::move(done));
      } else {
        boost::asio::async_write(stream_, boost::asio::buffer(queue_.front()), std::move(done));
      }
      return;
    }
    if (!ending_) return;
    if (!chunked_) return Close();
    writing_ = true;
    boost::asio::async_write(stream_, boost::beast::http::make_chunk_last(),
                             [self = this->shared_from_this()](boost::beast::error_code, size_t) {
                               self->writing_ = false;
                               self->Close();
                             });
  }

  void Fail() {
    gone_ = true;
    Close();
  }

  // The pending watch read ends first (cancelled), then the connection closes.
  void Close() {
    if (closing_) return;
    closing_ = true;
    if (!watching_) return CloseNow();
    boost::beast::error_code ignored;
    boost::beast::get_lowest_layer(stream_).socket().cancel(ignored);
  }

  void CloseNow() {
    if (!close_) return;
    auto close = std::move(close_);
    close_ = nullptr;
    close();
  }

  Stream& stream_;
  const typename Stream::executor_type executor_;
  const std::atomic<bool>& stopping_;
  std::function<void()> close_;
  std::atomic<bool> gone_{false};
  std::atomic<size_t> pending_{0};
  // Strand only from here on.
  std::shared_ptr<Header> header_;
  std::shared_ptr<boost::beast::http::response_serializer<boost::beast::http::empty_body>> serializer_;
  std::deque<std::string> queue_;
  char watch_buffer_[512];
  bool chunked_ = false;
  bool writing_ = false;
  bool watching_ = false;
  bool ending_ = false;
  bool closing_ = false;
};

}  // namespace brenlo::server
