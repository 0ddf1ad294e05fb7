/*
 * Worker threads take jobs from one queue guarded by one mutex and condition variable. Submit
 * compares the queue length with the idle count to decide whether to start a thread, queue the
 * job, or refuse it. Stop takes the queue and the threads out under the lock, then joins the
 * threads.
 */
#include "server/handler_pool.h"

#include <exception>

#include "common/diag_log.h"

namespace brenlo::server {

HandlerPool::HandlerPool(size_t max_threads, size_t max_queued)
    : max_threads_(max_threads), max_queued_(max_queued) {}

HandlerPool::~HandlerPool() { Stop(); }

bool HandlerPool::Submit(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  // A queue shorter than the idle count means a waiting worker will take the job. For example,
  // with 2 idle workers and 1 job queued, no thread is started.
  if (queue_.size() < idle_) {
    // An idle thread will take it.
  } else if (workers_.size() < max_threads_) {
    workers_.emplace_back([this] { Work(); });
  } else if (queue_.size() - idle_ >= max_queued_) {
    return false;
  }
  queue_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
  return true;
}

void HandlerPool::Stop() {
  std::vector<std::thread> workers;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // The swapped-out jobs are destroyed when Stop returns, after the lock has been released.
    dropped.swap(queue_);
    workers.swap(workers_);
  }
  wake_.notify_all();
  for (std::thread& worker : workers) worker.join();
}

size_t HandlerPool::threads() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

void HandlerPool::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      DiagLog(std::string("request handler failed: ") + e.what());
    } catch (...) {
      DiagLog("request handler failed");
    }
    job = nullptr;  // release what the job holds before waiting again
    lock.lock();
  }
}

}  // namespace brenlo::server
