/*
 * Checks when warmers are called, on which threads, and with which generations. Recording warmers
 * write into one mutex-guarded log, and the tests compare snapshots of it with the calls they
 * expect. Readers that are given warmers use them both while being built and on reload; one test
 * drives a WarmingState directly to control when each generation dies. Warmers are handed over as
 * weak pointers, so the fixture must own them for as long as calls are expected. Effects of
 * background threads are polled, since their timing is not fixed.
 */
#include "kerrix/reader/warming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "kerrix/named_thread.h"
#include "log_capture.h"
#include "searcher_test_support.h"

namespace kerrix {
namespace {

using testing::CommittedIndex;
using testing::eventually;
using testing_support::take_log_records;

// Prefixes overlap: "kerrix-warm-" also counts the "kerrix-warm-gc" threads, so the tests subtract
// or compare both counts to isolate the pool threads.
size_t threads_named(std::string_view prefix) {
  const std::vector<std::string> names = running_thread_names();
  return static_cast<size_t>(std::ranges::count_if(names, [&](const std::string& name) { return name.starts_with(prefix); }));
}

// Records its calls; `concurrent` makes `warm` wait (at most 5 s) until that many warms run.
struct RecordingWarmer : Warmer {
  struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    // Counts warms entered so far; it does not go down when a warm returns.
    size_t inside = 0;
    std::vector<std::string> warmed;  // "<name>@<thread>"
    // One entry per garbage_collect call that did not throw, with the ids of the live generations
    // it was given.
    std::vector<std::vector<uint64_t>> collected;
    size_t concurrent = 0;
    bool throw_on_collect = false;
  };
  RecordingWarmer(std::string name, std::shared_ptr<Log> log) : name(std::move(name)), log(std::move(log)) {}

  void warm(const Searcher& /*searcher*/) override {
    std::unique_lock lock(log->mutex);
    log->warmed.push_back(name + "@" + current_thread_name());
    ++log->inside;
    log->changed.notify_all();
    // Waiting releases the mutex, which lets another warm enter and raise `inside`. With
    // `concurrent` at 0 the condition holds at once. With 2 and three warmers, the first waits at
    // 1, the second reaches 2 and wakes it, and the third passes at 3.
    log->changed.wait_for(lock, std::chrono::seconds(5), [&] { return log->inside >= log->concurrent; });
  }
  void garbage_collect(const std::vector<TrackedGeneration>& live) override {
    std::lock_guard lock(log->mutex);
    // Throws before anything is recorded, so a failed collection leaves no entry in `collected`.
    if (log->throw_on_collect) throw std::runtime_error("collect failed");
    std::vector<uint64_t> ids;
    for (const TrackedGeneration& generation : live) ids.push_back(generation->generation_id);
    log->collected.push_back(ids);
  }

  std::string name;
  std::shared_ptr<Log> log;
};

struct Warmers {
  explicit Warmers(size_t count) {
    for (size_t i = 0; i < count; ++i) owned.push_back(std::make_shared<RecordingWarmer>("w" + std::to_string(i), log));
  }
  [[nodiscard]] std::vector<std::weak_ptr<Warmer>> weak() const { return {owned.begin(), owned.end()}; }
  [[nodiscard]] std::vector<std::string> warmed() const {
    std::lock_guard lock(log->mutex);
    return log->warmed;
  }
  [[nodiscard]] std::vector<std::vector<uint64_t>> collected() const {
    std::lock_guard lock(log->mutex);
    return log->collected;
  }
  // Held here as well as in the warmers, so the record stays readable after a warmer is erased
  // from `owned`.
  std::shared_ptr<RecordingWarmer::Log> log = std::make_shared<RecordingWarmer::Log>();
  std::vector<std::shared_ptr<RecordingWarmer>> owned;
};

// A searcher without segments of the given generation, registered in `tracker`.
Searcher searcher_of(const Index& index, const GenerationTracker& tracker, uint64_t id) {
  // The tracked generation goes into the searcher, so destroying the searcher is what lets the
  // generation die.
  return Searcher(index, {}, tracker.track(SearcherGeneration{{}, id}), 100);
}

TEST(WarmingTest, WithoutWarmersNoThreadStarts) {
  CommittedIndex fixture;
  // Taken before the reader exists: the check is that the count does not rise, not that it is
  // zero.
  const size_t collectors = threads_named("kerrix-warm-gc");
  const IndexReader reader = fixture.manual_reader();
  reader.reload();
  EXPECT_EQ(threads_named("kerrix-warm-gc"), collectors);
  EXPECT_EQ(threads_named("kerrix-warm-") - threads_named("kerrix-warm-gc"), 0u);
}

TEST(WarmingTest, OneThreadWarmsInOrderOnTheReloadingThread) {
  CommittedIndex fixture;
  Warmers warmers(2);
  const IndexReader reader =
      IndexReaderBuilder(fixture.index).reload_policy(ReloadPolicy::Manual).warmers(warmers.weak()).try_into();
  // Joining first guarantees that the reload's warms are in the log before it is compared.
  std::thread reloading([&] { reader.reload(); });
  reloading.join();
  // The first searcher warmed on this (unnamed) thread, the reload on another unnamed one.
  EXPECT_EQ(warmers.warmed(), (std::vector<std::string>{"w0@", "w1@", "w0@", "w1@"}));
  EXPECT_TRUE(eventually([] { return threads_named("kerrix-warm-gc") >= 1; }));  // it names itself as it starts
}

TEST(WarmingTest, TwoThreadsForThreeWarmers) {
  CommittedIndex fixture;
  Warmers warmers(3);
  // Keeps the first warm on its pool thread until a second one enters. Without it one thread could
  // run all three warms, and only one name would be seen.
  warmers.log->concurrent = 2;
  const IndexReader reader = IndexReaderBuilder(fixture.index)
                                 .reload_policy(ReloadPolicy::Manual)
                                 .warmers(warmers.weak())
                                 .num_warming_threads(2)
                                 .try_into();
  std::set<std::string> threads;
  for (const std::string& entry : warmers.warmed()) threads.insert(entry.substr(entry.find('@') + 1));
  EXPECT_EQ(threads, (std::set<std::string>{"kerrix-warm-0", "kerrix-warm-1"}));
  EXPECT_EQ(warmers.warmed().size(), 3u);
  // The pool ends with the warming.
  EXPECT_TRUE(eventually([] { return threads_named("kerrix-warm-") == threads_named("kerrix-warm-gc"); }));
}

TEST(WarmingTest, CollectionSeesOnlyDeadWarmedGenerations) {
  CommittedIndex fixture;
  Warmers warmers(2);
  GenerationTracker tracker;
  auto shared_state = std::make_shared<WarmingState>(1, warmers.weak(), tracker);
  // Optional, so that reset() can end generation 0 while generation 1 stays alive.
  std::optional<Searcher> first = searcher_of(fixture.index, tracker, 0);
  const Searcher second = searcher_of(fixture.index, tracker, 1);
  shared_state->warm_new_searcher(*first);
  shared_state->warm_new_searcher(second);

  shared_state->collect_dead_generations();
  // Both generations are still held, so there is nothing dead to report and no warmer is called.
  EXPECT_TRUE(warmers.collected().empty());
  first.reset();
  shared_state->collect_dead_generations();  // or the collection thread's tick did it
  // Two equal entries because each of the two warmers is told once that only generation 1 is left.
  EXPECT_EQ(warmers.collected(), (std::vector<std::vector<uint64_t>>{{1}, {1}}));
  shared_state->collect_dead_generations();
  EXPECT_EQ(warmers.collected().size(), 2u);

  // A dropped warmer is never called again.
  warmers.owned.erase(warmers.owned.begin());
  const Searcher third = searcher_of(fixture.index, tracker, 2);
  shared_state->warm_new_searcher(third);
  EXPECT_EQ(warmers.warmed().back(), "w1@");
  // Two warmers times two searchers gives four entries, and the third searcher adds one from w1
  // alone.
  EXPECT_EQ(warmers.warmed().size(), 5u);
}

TEST(WarmingTest, TheCollectionThreadTicksAndSurvivesFailures) {
  CommittedIndex fixture;
  Warmers warmers(1);
  const IndexReader reader =
      IndexReaderBuilder(fixture.index).reload_policy(ReloadPolicy::Manual).warmers(warmers.weak()).try_into();
  {
    // Holds generation 0 across the reload; it is released at the end of the block, after which a
    // tick can report generation 1 as the only live one.
    const Searcher generation_zero = reader.searcher();
    reader.reload();
  }
  ASSERT_TRUE(eventually([&] { return !warmers.collected().empty(); }));
  EXPECT_EQ(warmers.collected(), (std::vector<std::vector<uint64_t>>{{1}}));

  // Empties the log first, so that only records written from here on are examined.
  take_log_records();
  {
    // The collection thread reads the flag under this mutex. The lock must be released before
    // reload(), whose warm call takes the same mutex.
    std::lock_guard lock(warmers.log->mutex);
    warmers.log->throw_on_collect = true;
  }
  reader.reload();  // generation 1 dies
  std::vector<std::string> panics;
  ASSERT_TRUE(eventually([&] {
    for (std::string& record : take_log_records()) {
      if (record.starts_with("ERROR kerrix::reader::warming:")) panics.push_back(std::move(record));
    }
    return !panics.empty();
  }));
  EXPECT_EQ(panics[0], "ERROR kerrix::reader::warming: Panic in Warmer GC Any { .. }");
  {
    std::lock_guard lock(warmers.log->mutex);
    warmers.log->throw_on_collect = false;
  }
  // The loop goes on: the next tick collects.
  EXPECT_TRUE(eventually([&] { return warmers.collected().size() == 2; }));
  EXPECT_EQ(warmers.collected().back(), (std::vector<uint64_t>{2}));
}

}  // namespace
}  // namespace kerrix
