/*
 * Checks the channel at its limits: a full queue, a closed end and many threads at once. The tests
 * close a handle by moving it into a variable that dies with its inner scope, because the
 * structured binding itself lives to the end of the test. Copies keep their side open until they
 * are destroyed too.
 */
#include "kerrix/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kerrix {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, BoundedSendWaitsForRoom) {
  auto [sender, receiver] = bounded_channel<int>(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.send(i));
  std::atomic<bool> fourth_sent{false};
  std::thread producer([&, s = sender]() mutable {
    EXPECT_TRUE(s.send(3));
    fourth_sent = true;
  });
  // The fourth send cannot complete before a receive made room (no timing is asserted:
  // it is only checked that the queue never held more than three values).
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(fourth_sent.load());
  EXPECT_EQ(receiver.recv(), 0);
  producer.join();
  EXPECT_TRUE(fourth_sent.load());
  for (int i = 1; i < 4; ++i) EXPECT_EQ(receiver.recv(), i);
}

TEST(ChannelTest, SendFailsOnceEveryReceiverIsGone) {
  auto [sender, receiver] = bounded_channel<int>(2);
  {
    Receiver<int> second = receiver;
    { [[maybe_unused]] Receiver<int> gone = std::move(receiver); }
    EXPECT_TRUE(sender.send(1));
  }
  // One slot is still free, so the failure comes from the missing receiver, not from a full queue.
  EXPECT_FALSE(sender.send(2));
}

TEST(ChannelTest, BlockedSenderIsReleasedWhenTheLastReceiverGoes) {
  auto [sender, receiver] = bounded_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  // Value 1 fills the only slot and is never taken, so whether the thread is already waiting or
  // comes later, send() can end only by failing.
  std::thread producer([s = sender]() mutable { EXPECT_FALSE(s.send(2)); });
  { [[maybe_unused]] Receiver<int> gone = std::move(receiver); }
  producer.join();
}

TEST(ChannelTest, ReceiversSeeClosedAfterEverySenderIsGoneAndTheQueueIsDrained) {
  auto [sender, receiver] = unbounded_channel<std::string>();
  Receiver<std::string> clone = receiver;
  {
    Sender<std::string> second = sender;
    ASSERT_TRUE(second.send("a"));
    { [[maybe_unused]] Sender<std::string> gone = std::move(sender); }
    ASSERT_TRUE(second.send("b"));
  }
  // Both receivers draw on one queue, and the values sent before the close are still delivered, in
  // order.
  EXPECT_EQ(receiver.recv(), "a");
  EXPECT_EQ(clone.recv(), "b");
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(clone.recv(), std::nullopt);
}

TEST(ChannelTest, WaitingReceiverWakesWhenTheLastSenderGoes) {
  auto [sender, receiver] = bounded_channel<int>(4);
  // Passes whether recv() waits first or finds the channel closed already.
  std::thread consumer([r = receiver]() mutable { EXPECT_EQ(r.recv(), std::nullopt); });
  { [[maybe_unused]] Sender<int> gone = std::move(sender); }
  consumer.join();
}

TEST(ChannelTest, ManyProducersAndConsumersMoveEveryValueExactlyOnce) {
  constexpr int kProducers = 8;
  constexpr int kConsumers = 8;
  constexpr int kPerProducer = 12'500;  // 100,000 values in all
  auto [sender, receiver] = bounded_channel<int>(64);
  std::vector<std::atomic<uint8_t>> seen(static_cast<size_t>(kProducers) * kPerProducer);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([p, s = sender]() mutable {
      // The producers' ranges do not overlap: producer 2 sends 25,000 to 37,499.
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(s.send(p * kPerProducer + i));
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&seen, r = receiver]() mutable {
      while (std::optional<int> value = r.recv()) seen[static_cast<size_t>(*value)].fetch_add(1);
    });
  }
  { [[maybe_unused]] Sender<int> gone = std::move(sender); }
  { [[maybe_unused]] Receiver<int> gone = std::move(receiver); }
  // This function's own handles are gone by now; with its sender alive the consumers would never
  // see the end and the join would hang.
  for (auto& thread : threads) thread.join();
  size_t wrong = 0;
  for (auto& count : seen) wrong += count.load() != 1;
  EXPECT_EQ(wrong, 0u);
}

TEST(ChannelDeathTest, BoundedChannelNeedsRoom) {
  EXPECT_DEATH((void)bounded_channel<int>(0), "a bounded channel needs a capacity of at least 1");
}

}  // namespace
}  // namespace kerrix
