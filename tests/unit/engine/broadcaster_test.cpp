#include "install/broadcaster.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace brenlo::install {
namespace {

wizard::LogMessage Msg(int i) { return {"info", "line " + std::to_string(i), "step"}; }

TEST(Broadcaster, FullQueueDropsOnlyForThatSubscriber) {
  Broadcaster broadcaster;
  auto slow = broadcaster.Subscribe();
  auto fast = broadcaster.Subscribe();
  const int total = static_cast<int>(kSubscriberQueueSize) + 44;
  std::vector<std::string> fast_seen;
  for (int i = 0; i < total; ++i) {
    broadcaster.Send(Msg(i));
    auto m = fast->TryPop();
    ASSERT_TRUE(m.has_value());
    fast_seen.push_back((*m)->text);
  }
  EXPECT_EQ(fast_seen.size(), static_cast<size_t>(total));
  EXPECT_EQ(fast_seen.back(), "line " + std::to_string(total - 1));
  // The slow one kept the first 256 in order and lost the rest.
  ASSERT_EQ(slow->size(), kSubscriberQueueSize);
  for (size_t i = 0; i < kSubscriberQueueSize; ++i) {
    auto m = slow->TryPop();
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ((*m)->text, "line " + std::to_string(i));
  }
  EXPECT_FALSE(slow->TryPop().has_value());
  EXPECT_EQ(slow->dropped(), 44u);
  EXPECT_EQ(fast->dropped(), 0u);
  // Once drained it receives again.
  broadcaster.Send(Msg(999));
  auto again = slow->TryPop();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->text, "line 999");
}

TEST(Broadcaster, UnsubscribeRemovesAndClosesQueue) {
  Broadcaster broadcaster;
  auto queue = broadcaster.Subscribe();
  auto other = broadcaster.Subscribe();
  EXPECT_EQ(broadcaster.SubscriberCount(), 2u);
  broadcaster.Send(Msg(1));
  broadcaster.Unsubscribe(queue);
  EXPECT_EQ(broadcaster.SubscriberCount(), 1u);
  EXPECT_TRUE(queue->closed());
  broadcaster.Send(Msg(2));
  // A closed queue still hands out what it held, then reports the end.
  auto first = queue->Pop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->text, "line 1");
  EXPECT_FALSE(queue->Pop().has_value());
  EXPECT_EQ(other->size(), 2u);
  EXPECT_FALSE(queue->TryPush(std::make_shared<const BroadcastMessage>(BroadcastMessage{Msg(3), ""})));
}

TEST(Broadcaster, CloseWakesBlockedReader) {
  SubscriberQueue queue;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    EXPECT_FALSE(queue.Pop().has_value());
    ended = true;
  });
  queue.Close();
  reader.join();
  EXPECT_TRUE(ended);
}

// Senders take turns only to check for room, so every message must arrive; readers
// drain concurrently and one viewer comes and goes meanwhile.
TEST(Broadcaster, DrainingReadersReceiveEverythingWhileViewersChange) {
  Broadcaster broadcaster;
  constexpr int kReaders = 4, kSenders = 3, kPerSender = 2000;
  std::vector<Broadcaster::Queue> queues;
  for (int i = 0; i < kReaders; ++i) queues.push_back(broadcaster.Subscribe());
  std::vector<int> counts(kReaders, 0);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      while (queues[r]->Pop()) ++counts[r];
    });
  }
  std::atomic<bool> sending{true};
  std::thread churn([&] {
    while (sending) broadcaster.Unsubscribe(broadcaster.Subscribe());
  });
  std::mutex turn;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&] {
      for (int i = 0; i < kPerSender; ++i) {
        std::unique_lock lock(turn);
        for (auto& q : queues) {
          while (q->size() >= kSubscriberQueueSize) std::this_thread::yield();
        }
        broadcaster.Send(Msg(i));
      }
    });
  }
  for (auto& t : senders) t.join();
  sending = false;
  churn.join();
  for (auto& q : queues) broadcaster.Unsubscribe(q);
  for (auto& t : threads) t.join();
  for (int r = 0; r < kReaders; ++r) EXPECT_EQ(counts[r], kSenders * kPerSender);
  EXPECT_EQ(broadcaster.SubscriberCount(), 0u);
}

// The listener wakes an asynchronous reader: once when a message lands in an empty
// queue (the reader then drains it), and on close; never for a dropped message.
TEST(Broadcaster, ListenerHearsOfAnEmptyQueueFillingAndOfTheClose) {
  Broadcaster broadcaster;
  int calls = 0;
  auto queue = broadcaster.Subscribe([&calls] { ++calls; });
  broadcaster.Send(Msg(1));
  EXPECT_EQ(calls, 1);
  broadcaster.Send(Msg(2));  // the reader has not drained yet: no second call
  EXPECT_EQ(calls, 1);
  while (queue->TryPop()) {
  }
  broadcaster.Send(Msg(3));
  EXPECT_EQ(calls, 2);
  for (size_t i = 0; i < kSubscriberQueueSize + 5; ++i) broadcaster.Send(Msg(4));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(queue->dropped(), 6u);
  broadcaster.Unsubscribe(queue);
  EXPECT_EQ(calls, 3);
  broadcaster.CloseAll();  // already closed: no further call
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace brenlo::install
