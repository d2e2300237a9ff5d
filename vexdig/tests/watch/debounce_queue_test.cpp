/*
 * Checks how the queue merges and delays watch events and errors. Events and errors are added by
 * hand, and tick, given a time, returns the results that are due. The times are made up and passed
 * in, so no test sleeps or depends on the real clock.
 */
#include "watch/debounce_queue.h"

#include <gtest/gtest.h>

namespace vexdig {
namespace {

using namespace std::chrono_literals;
using Clock = DebounceQueue::Clock;

// Joins the event batches in delivery order and leaves out error results, so a comparison with it
// does not show how many batches there were.
std::vector<WatchEvent> events_of(const std::vector<DebouncedResult>& results) {
  std::vector<WatchEvent> events;
  for (const auto& result : results) {
    if (const auto* batch = std::get_if<std::vector<WatchEvent>>(&result))
      events.insert(events.end(), batch->begin(), batch->end());
  }
  return events;
}

TEST(DebounceQueueTest, PathsSettleAfterTheirLastEvent) {
  DebounceQueue queue(300ms);
  const auto t0 = Clock::time_point() + 1h;
  // The fifth event is at t0 + 80 ms, so a.rs is due at 380 ms: still held at 370, delivered at
  // 380.
  for (int i = 0; i < 5; ++i) queue.add(EventKind::Modify, "/p/a.rs", t0 + i * 20ms);
  queue.add(EventKind::Create, "/p/b.rs", t0 + 10ms);
  EXPECT_TRUE(queue.tick(t0 + 200ms).empty());
  // b settles 300 ms after its one event; a only 300 ms after its fifth.
  EXPECT_EQ(events_of(queue.tick(t0 + 310ms)), (std::vector<WatchEvent>{{EventKind::Create, {"/p/b.rs"}}}));
  EXPECT_TRUE(queue.tick(t0 + 370ms).empty());
  EXPECT_EQ(events_of(queue.tick(t0 + 380ms)), (std::vector<WatchEvent>{{EventKind::Modify, {"/p/a.rs"}}}));
  EXPECT_TRUE(queue.empty());
}

TEST(DebounceQueueTest, OneBatchKeepsFirstSeenOrderAndDistinctKinds) {
  DebounceQueue queue(300ms);
  const auto t0 = Clock::time_point() + 1h;
  queue.add(EventKind::Create, "/p/new.rs", t0);
  queue.add(EventKind::Remove, "/p/old.rs", t0 + 1ms);
  queue.add(EventKind::Modify, "/p/new.rs", t0 + 2ms);
  queue.add(EventKind::Modify, "/p/new.rs", t0 + 3ms);
  queue.add(EventKind::Remove, "/p/new.rs", t0 + 4ms);
  const auto results = queue.tick(t0 + 1s);
  ASSERT_EQ(results.size(), 1u);
  // All kinds of new.rs come before old.rs, because new.rs was seen first, although old.rs was
  // removed before new.rs was modified. The two Modify events become one.
  EXPECT_EQ(events_of(results), (std::vector<WatchEvent>{{EventKind::Create, {"/p/new.rs"}},
                                                         {EventKind::Modify, {"/p/new.rs"}},
                                                         {EventKind::Remove, {"/p/new.rs"}},
                                                         {EventKind::Remove, {"/p/old.rs"}}}));
}

TEST(DebounceQueueTest, ErrorsComeAtTheNextTickBeforeEvents) {
  DebounceQueue queue(300ms);
  const auto t0 = Clock::time_point() + 1h;
  queue.add(EventKind::Modify, "/p/a.rs", t0);
  queue.add_error({WatchErrorKind::QueueOverflow, "lost", {"/p"}});
  // After 1 ms the error is out while the event still waits for its 300 ms.
  auto results = queue.tick(t0 + 1ms);
  ASSERT_EQ(results.size(), 1u);
  const auto* errors = std::get_if<std::vector<WatchError>>(&results[0]);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->at(0).kind, WatchErrorKind::QueueOverflow);
  queue.add_error({WatchErrorKind::WatchLimit, "full", {"/p/x"}});
  // Now both are due and arrive as two separate results.
  results = queue.tick(t0 + 400ms);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<std::vector<WatchError>>(results[0]));
  EXPECT_TRUE(std::holds_alternative<std::vector<WatchEvent>>(results[1]));
}

TEST(DebounceQueueTest, DebugForm) {
  EXPECT_EQ(debug_string({WatchErrorKind::WatchLimit, "full", {"/p/a", "/p/b"}}),
            R"(WatchError { kind: WatchLimit, message: "full", paths: ["/p/a", "/p/b"] })");
}

}  // namespace
}  // namespace vexdig
