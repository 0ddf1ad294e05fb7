// Fan-out of install log lines to every live viewer (one queue per WebSocket).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>

#include "wizard/runtime_records.h"

namespace brenlo::install {

// Room of every subscriber queue; a viewer that falls further behind loses lines.
inline constexpr size_t kSubscriberQueueSize = 256;

// A message as the viewers receive it: the log line and its JSON text, encoded once
// for every viewer.
struct BroadcastMessage : wizard::LogMessage {
  std::string json;
};

// One viewer's bounded first-in first-out queue. Messages are shared, not copied, so
// a large output chunk costs the same for one viewer as for many.
class SubscriberQueue {
 public:
  using Message = std::shared_ptr<const BroadcastMessage>;

  // Called (outside the queue's lock) when a message arrives in an empty queue and on
  // Close, so an asynchronous reader learns that there is something to take. A reader
  // that finds the queue non-empty keeps taking until it is empty, so it needs no
  // call for the messages that arrive meanwhile.
  using Listener = std::function<void()>;

  explicit SubscriberQueue(size_t capacity = kSubscriberQueueSize, Listener listener = {})
      : capacity_(capacity), listener_(std::move(listener)) {}

  // Adds the message unless the queue is full or closed; never waits for the reader.
  bool TryPush(Message message);

  // Waits for the next message; nullopt once the queue is closed and drained.
  std::optional<Message> Pop();
  // As Pop, but gives up after the timeout (nullopt also when closed and drained).
  std::optional<Message> PopFor(std::chrono::milliseconds timeout);
  std::optional<Message> TryPop();

  // Wakes every waiting reader; later pushes are refused.
  void Close();
  bool closed() const;
  size_t size() const;
  // Messages refused because the queue was full.
  size_t dropped() const;

 private:
  std::optional<Message> takeLocked();

  const size_t capacity_;
  const Listener listener_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Message> items_;
  bool closed_ = false;
  size_t dropped_ = 0;
};

class Broadcaster {
 public:
  using Queue = std::shared_ptr<SubscriberQueue>;

  // A new queue that receives every message sent from now on; the listener, when
  // given, hears of each message and of the closing.
  Queue Subscribe(SubscriberQueue::Listener listener = {});
  // Removes the queue from the set, then closes it, so nothing is offered to a closed
  // queue. Unknown queues are only closed.
  void Unsubscribe(const Queue& queue);
  // Unsubscribes every queue. Once it returns no listener of those queues is called
  // again by Send, which lets their owners go away.
  void CloseAll();
  // Offers the message to every subscriber; a full queue drops it for that subscriber
  // only. Never blocks on a slow reader.
  void Send(const wizard::LogMessage& message);

  size_t SubscriberCount() const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<Queue> subscribers_;
};

}  // namespace brenlo::install
