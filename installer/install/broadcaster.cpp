/*
 * Implements the per-viewer bounded queue and the broadcaster that fans each install log message
 * out to all of them. Send encodes a message once under a shared lock and offers the same shared
 * object to every queue, and readers take it with Pop, PopFor or TryPop. Subscribe, Unsubscribe
 * and CloseAll change the subscriber set under the exclusive lock, and a queue is closed only
 * after it has left the set. A queue's listener is called outside its mutex, when a message lands
 * in an empty queue and once on closing.
 */
#include "install/broadcaster.h"

#include <utility>

namespace brenlo::install {

bool SubscriberQueue::TryPush(Message message) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    if (items_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    // Read under the lock, so the listener fires only on the empty-to-non-empty step.
    was_empty = items_.empty();
    items_.push_back(std::move(message));
  }
  // Notifying and calling the listener after the lock is released lets the listener call TryPop on
  // this queue without locking the mutex twice.
  ready_.notify_one();
  if (was_empty && listener_) listener_();
  return true;
}

std::optional<SubscriberQueue::Message> SubscriberQueue::takeLocked() {
  if (items_.empty()) return std::nullopt;
  Message message = std::move(items_.front());
  items_.pop_front();
  return message;
}

std::optional<SubscriberQueue::Message> SubscriberQueue::Pop() {
  std::unique_lock lock(mutex_);
  // The predicate covers spurious wakeups; after Close, queued messages are still handed out until
  // the queue is empty, and only then does takeLocked return nullopt.
  ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
  return takeLocked();
}

std::optional<SubscriberQueue::Message> SubscriberQueue::PopFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // On timeout the predicate is still false, the queue is empty, and takeLocked returns nullopt.
  ready_.wait_for(lock, timeout, [&] { return closed_ || !items_.empty(); });
  return takeLocked();
}

std::optional<SubscriberQueue::Message> SubscriberQueue::TryPop() {
  std::lock_guard lock(mutex_);
  return takeLocked();
}

void SubscriberQueue::Close() {
  {
    std::lock_guard lock(mutex_);
    // A second Close returns here, so readers are woken and the listener called only once.
    if (closed_) return;
    closed_ = true;
  }
  ready_.notify_all();
  if (listener_) listener_();
}

bool SubscriberQueue::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

size_t SubscriberQueue::size() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

size_t SubscriberQueue::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

Broadcaster::Queue Broadcaster::Subscribe(SubscriberQueue::Listener listener) {
  auto queue = std::make_shared<SubscriberQueue>(kSubscriberQueueSize, std::move(listener));
  std::unique_lock lock(mutex_);
  subscribers_.insert(queue);
  return queue;
}

void Broadcaster::Unsubscribe(const Queue& queue) {
  if (!queue) return;
  {
    std::unique_lock lock(mutex_);
    subscribers_.erase(queue);
  }
  queue->Close();
}

void Broadcaster::CloseAll() {
  std::set<Queue> closing;
  {
    std::unique_lock lock(mutex_);
    // Swapping empties the set under the exclusive lock, which also waits for any Send holding the
    // shared lock. Once it is released, no Send can reach these queues, and they are closed
    // outside the lock.
    closing.swap(subscribers_);
  }
  for (const Queue& queue : closing) queue->Close();
}

void Broadcaster::Send(const wizard::LogMessage& message) {
  // A shared lock lets several Sends run at once. TryPush never waits, so the lock is held only
  // briefly.
  std::shared_lock lock(mutex_);
  if (subscribers_.empty()) return;
  // Encoding is skipped when nobody listens; with subscribers, one shared object carries both the
  // line and its JSON.
  auto shared = std::make_shared<const BroadcastMessage>(BroadcastMessage{message, wizard::EncodeJson(message)});
  for (const auto& queue : subscribers_) queue->TryPush(shared);
}

size_t Broadcaster::SubscriberCount() const {
  std::shared_lock lock(mutex_);
  return subscribers_.size();
}

}  // namespace brenlo::install
