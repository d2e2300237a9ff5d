/*
 * Tests a reader-writer lock in which a waiting writer goes ahead of readers that arrive later,
 * and the wrapper that guards a value with it. The first test forces one order of arrival with
 * flags and short sleeps; the second mixes many short reads and writes and checks exclusion and
 * the final count.
 */
#include "server/fair_rw_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace vexdig {
namespace {

using namespace std::chrono_literals;

// Waits (bounded) until `done` holds.
template <typename Predicate>
bool eventually(Predicate done) {
  for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(FairRwLockTest, WaitingWriterHoldsBackLaterReaders) {
  FairRwLock lock;
  lock.lock_shared();  // a running reader
  std::atomic<bool> writer_in{false};
  std::atomic<bool> late_reader_in{false};
  std::atomic<bool> writer_waiting{false};
  std::thread writer([&] {
    // Set before the call that blocks, so the flag only says that the thread is about to ask for
    // the lock; the sleep after the wait gives it time to queue.
    writer_waiting = true;
    lock.lock();
    writer_in = true;
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(late_reader_in.load());
    lock.unlock();
  });
  ASSERT_TRUE(eventually([&] { return writer_waiting.load(); }));
  std::this_thread::sleep_for(20ms);  // let the writer queue up
  std::thread late_reader([&] {
    lock.lock_shared();
    late_reader_in = true;
    EXPECT_TRUE(writer_in.load());
    lock.unlock_shared();
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(late_reader_in.load());
  EXPECT_FALSE(writer_in.load());
  lock.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(late_reader_in.load());
}

TEST(FairRwLockTest, ReadersShareAndWritersExclude) {
  RwProtected<int> value(0);
  std::atomic<int> readers_inside{0};
  std::atomic<int> most_readers{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // For each t this holds for 100 of the 500 values of i, which gives the final 8 * 100
        // increments.
        if ((i + t) % 5 == 0) {
          auto write = value.write();
          EXPECT_EQ(readers_inside.load(), 0);
          ++*write;
        } else {
          auto read = value.read();
          const int inside = ++readers_inside;
          int seen = most_readers.load();
          while (inside > seen && !most_readers.compare_exchange_weak(seen, inside)) {
          }
          // Runs while the read guard is still held, so a writer that gets in must find the
          // counter at zero.
          --readers_inside;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(*value.read(), 8 * 100);
}

}  // namespace
}  // namespace vexdig
