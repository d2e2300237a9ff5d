/*
 * Starts real pools under distinctive thread names, then checks job order, naming, survival of
 * throwing jobs and shutdown. Jobs report back through captured locals, promises or a
 * mutex-guarded set, and the tests read these after the pool has ended or a future is ready. Two
 * helpers look threads up by name among those running, which is how the end of a pool is observed
 * from outside.
 */
#include "kerrix/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "kerrix/named_thread.h"

namespace kerrix {
namespace {

using namespace std::chrono_literals;

// Compares whole names, so "merge_thread_1" would not match a thread called "merge_thread_10".
bool thread_running(const std::string& name) {
  const auto names = running_thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Waits (at most ten seconds) until no thread of that name runs.
bool wait_until_gone(const std::string& name) {
  // 1000 rounds of 10 ms give the ten-second limit; a thread that is already gone costs no sleep.
  for (int i = 0; i < 1000 && thread_running(name); ++i) std::this_thread::sleep_for(10ms);
  return !thread_running(name);
}

TEST(ThreadPoolTest, OneThreadRunsJobsInSubmissionOrder) {
  std::vector<int> order;
  {
    // With a single worker the vector needs no lock: that one thread does the pushing, and the
    // test reads after the scope has ended the pool.
    ThreadPool pool({"kerrix-fifo"});
    for (int i = 0; i < 100; ++i) pool.spawn([&order, i] { order.push_back(i); });
  }  // queued jobs run before the pool ends
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(ThreadPoolTest, ThreadsCarryTheirNames) {
  std::mutex mutex;
  std::set<std::string> names;
  std::promise<void> release;
  // A shared future lets all four jobs wait for the one release; a plain future can be waited on
  // by a single owner.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  {
    ThreadPool pool(ThreadPool::numbered_names("merge_thread_", 4));
    EXPECT_EQ(pool.num_threads(), 4u);
    // Four jobs that wait for each other land on four different threads.
    for (int i = 0; i < 4; ++i) {
      pool.spawn([&, released] {
        {
          std::lock_guard lock(mutex);
          names.insert(current_thread_name());
        }
        // Counted after the name is stored, so once the count reaches 4 every name is in the set.
        ++started;
        released.wait();
      });
    }
    while (started.load() < 4) std::this_thread::sleep_for(1ms);
    // Must come before the scope ends, or the pool would wait for jobs that are themselves still
    // waiting.
    release.set_value();
  }
  EXPECT_EQ(names, (std::set<std::string>{"merge_thread_0", "merge_thread_1", "merge_thread_2", "merge_thread_3"}));
  EXPECT_FALSE(thread_running("merge_thread_0"));
}

TEST(ThreadPoolTest, ThreadSurvivesAThrowingJob) {
  std::promise<std::string> after;
  ThreadPool pool({"kerrix-throwing"});
  pool.spawn([] { throw std::runtime_error("job failed"); });
  // An int does not derive from std::exception, so a handler for that type alone would miss it.
  pool.spawn([] { throw 7; });
  // The pool has one thread, so this job can run only if that thread outlived both throws, and its
  // name shows it is still the same one.
  pool.spawn([&] { after.set_value(current_thread_name()); });
  EXPECT_EQ(after.get_future().get(), "kerrix-throwing");
}

TEST(ThreadPoolTest, MoveOnlyJobsAreAccepted) {
  std::promise<int> promise;
  std::future<int> result = promise.get_future();
  ThreadPool pool({"kerrix-move-only"});
  // Both captures are move-only, which makes the lambda move-only too; std::function could not
  // hold it.
  pool.spawn([p = std::move(promise), value = std::make_unique<int>(5)]() mutable { p.set_value(*value); });
  EXPECT_EQ(result.get(), 5);
}

TEST(ThreadPoolTest, LastOwnerReleasedInsideItsOwnJobEndsWithoutDeadlock) {
  for (size_t threads : {1u, 3u}) {
    auto pool = std::make_shared<ThreadPool>(ThreadPool::numbered_names("kerrix-self-", threads));
    std::promise<void> done;
    std::weak_ptr<ThreadPool> watch = pool;
    // The job holds the only owner; dropping it ends the pool on one of its threads.
    pool->spawn([owner = pool, &done]() mutable {
      owner.reset();
      done.set_value();
    });
    pool.reset();
    done.get_future().wait();
    // Both owners have been dropped by the time the wait returns, whichever went last, so the
    // count is zero.
    EXPECT_TRUE(watch.expired());
    for (size_t i = 0; i < threads; ++i) {
      // The threads may still be winding down after the promise is set, hence the polling instead
      // of a single look.
      EXPECT_TRUE(wait_until_gone("kerrix-self-" + std::to_string(i))) << threads;
    }
  }
}

}  // namespace
}  // namespace kerrix
