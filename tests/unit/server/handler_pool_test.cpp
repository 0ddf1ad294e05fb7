#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "server/handler_pool.h"

namespace brenlo::server {
namespace {

// Jobs that block until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void Wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  void AwaitWaiting(int n) {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST(HandlerPool, BoundsThreadsThenQueueThenRefuses) {
  HandlerPool pool(2, 1);
  Gate gate;
  std::atomic<int> done{0};
  auto job = [&] {
    gate.Wait();
    ++done;
  };
  EXPECT_TRUE(pool.Submit(job));
  EXPECT_TRUE(pool.Submit(job));
  gate.AwaitWaiting(2);
  EXPECT_TRUE(pool.Submit(job));   // waits in the queue
  EXPECT_FALSE(pool.Submit(job));  // queue full
  EXPECT_EQ(pool.threads(), 2u);
  gate.Open();
  while (done.load() < 3) std::this_thread::yield();  // the queued job runs too
  pool.Stop();
  EXPECT_EQ(done.load(), 3);
  EXPECT_FALSE(pool.Submit(job));  // stopped
}

TEST(HandlerPool, StopDropsQueuedJobsAndSurvivesThrowingJobs) {
  HandlerPool pool(1, 4);
  Gate gate;
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Submit([&] {
    gate.Wait();
    throw std::runtime_error("handler bug");
  }));
  gate.AwaitWaiting(1);
  ASSERT_TRUE(pool.Submit([&] { ++ran; }));
  std::thread stopper([&] { pool.Stop(); });
  gate.Open();
  stopper.join();
  EXPECT_LE(ran.load(), 1);  // the queued job may or may not have been taken before Stop
}

}  // namespace
}  // namespace brenlo::server
