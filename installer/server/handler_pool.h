// The threads that run request handlers. A complete request gets a thread of its own
// for as long as its handler runs; threads are started on demand up to a fixed
// number and then reused. Requests beyond that wait in a bounded queue; when the
// queue is full too, Submit refuses and the caller answers 503.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brenlo::server {

class HandlerPool {
 public:
  HandlerPool(size_t max_threads, size_t max_queued);
  ~HandlerPool();
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // Runs the job on a handler thread. False when all threads are busy and the queue
  // is full, or the pool is stopping. The job must not throw.
  bool Submit(std::function<void()> job);

  // Lets running jobs finish, drops queued ones and joins every thread.
  void Stop();

  size_t threads() const;

 private:
  void Work();

  const size_t max_threads_;
  const size_t max_queued_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace brenlo::server
