/*
 * Checks that Executor::map() gives results in argument order and passes errors on, for the
 * single-thread and the pool variant. error_text() turns a thrown KerrixError into its debug text,
 * so that failures compare as strings. The variants differ on errors: the single-thread one stops
 * at the first, the pool runs the remaining tasks as well.
 */
#include "kerrix/core/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>

#include "kerrix/named_thread.h"

namespace kerrix {
namespace {

// Other exception types pass through and fail the test.
std::string error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const KerrixError& error) {
    return error.debug_string();
  }
  return "no error";
}

TEST(ExecutorTest, SingleThreadStopsAtTheFirstError) {
  std::vector<int> called;
  const auto f = [&](int arg) {
    called.push_back(arg);
    if (arg == 2) throw KerrixError::invalid_argument("second");
    return arg * 10;
  };
  EXPECT_EQ(error_text([&] {
              (void)Executor::single_thread().map(f, std::vector<int>{1, 2, 3});
            }),
            "InvalidArgument(\"second\")");
  // Argument 3 is never reached.
  EXPECT_EQ(called, (std::vector<int>{1, 2}));
  called.clear();
  EXPECT_EQ(Executor::single_thread().map(f, std::vector<int>{5, 1}), (std::vector<int>{50, 10}));
}

TEST(ExecutorTest, MapOverNothingGivesNothingOnBothVariants) {
  const auto f = [](int arg) { return arg; };
  EXPECT_TRUE(Executor::single_thread().map(f, std::vector<int>{}).empty());
  EXPECT_TRUE(Executor::multi_thread(2, "kerrix-empty-").map(f, std::vector<int>{}).empty());
}

TEST(ExecutorTest, PoolThreadsAreNamedByPrefixAndIndex) {
  const Executor executor = Executor::multi_thread(2, "kerrix-warm-");
  std::latch both_running(2);
  const auto name = [&](int) {
    // Neither task gets past the latch alone, so a pool that ran them one by one would hang here
    // instead of giving one name twice.
    both_running.arrive_and_wait();  // two tasks at once: one on each thread
    return current_thread_name();
  };
  const std::vector<std::string> names = executor.map(name, std::vector<int>{0, 1});
  // A set, because which thread takes which task is open.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            (std::set<std::string>{"kerrix-warm-0", "kerrix-warm-1"}));
}

TEST(ExecutorTest, PoolReturnsResultsInArgumentOrder) {
  const Executor executor = Executor::multi_thread(4, "kerrix-order-");
  std::vector<int> args(1000);
  std::iota(args.begin(), args.end(), 0);
  const std::vector<std::string> results = executor.map([](int arg) { return std::to_string(arg); }, args);
  ASSERT_EQ(results.size(), 1000u);
  // Four threads may finish the 1000 tasks in another order; the results must not show it.
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(results[static_cast<size_t>(i)], std::to_string(i));
}

TEST(ExecutorTest, PoolFailures) {
  const Executor executor = Executor::multi_thread(3, "kerrix-fail-");
  std::atomic<int> calls{0};
  const auto engine_error = [&](int arg) {
    ++calls;
    // Argument 4 fails with 5 still to come, so the count of calls shows whether the pool goes on.
    if (arg == 4) throw KerrixError::schema_error("four");
    return arg;
  };
  EXPECT_EQ(error_text([&] {
              (void)executor.map(engine_error, std::vector<int>{1, 2, 3, 4, 5});
            }),
            "SchemaError(\"four\")");
  EXPECT_EQ(calls.load(), 5);  // every task runs before the results are read

  const auto foreign = [](int arg) {
    // An exception of another type comes back as a general internal error without its own message.
    if (arg == 1) throw std::runtime_error("not an engine error");
    return arg;
  };
  EXPECT_EQ(error_text([&] {
              (void)executor.map(foreign, std::vector<int>{0, 1, 2});
            }),
            "InternalError(\"One of the mapped execution failed.\")");
  // The pool survives its failed tasks.
  EXPECT_EQ(executor.map([](int arg) { return arg + 1; }, std::vector<int>{1, 2}), (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace kerrix
