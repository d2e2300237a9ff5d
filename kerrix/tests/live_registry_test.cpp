/*
 * Checks that a LiveRegistry lists an entry for as long as some handle to it exists and drops it
 * with the last one. The tests track values, copy, overwrite or reset the handles, and compare
 * list() with what should remain, using multisets so that the listing order does not matter. The
 * last test tracks, drops and lists from several threads at once.
 */
#include "kerrix/live_registry.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>

namespace kerrix {
namespace {

std::multiset<int> listed(const LiveRegistry<int>& registry) {
  std::multiset<int> values;
  for (const auto& handle : registry.list()) values.insert(*handle);
  return values;
}

TEST(LiveRegistryTest, ListsExactlyTheHandlesStillHeldAfterRandomDrops) {
  std::mt19937 rng(29);
  LiveRegistry<int> registry;
  std::vector<std::optional<LiveRegistry<int>::Handle>> held;
  std::multiset<int> expected;
  for (int step = 0; step < 3000; ++step) {
    if (held.empty() || rng() % 3 != 0) {
      held.push_back(registry.track(step));
      expected.insert(step);
    } else {
      // A slot is reset rather than erased, so the victim may already be empty; such a step
      // changes nothing.
      const size_t victim = rng() % held.size();
      if (held[victim]) {
        expected.erase(expected.find(**held[victim]));
        held[victim].reset();
      }
    }
    if (step % 97 == 0) {
      ASSERT_EQ(listed(registry), expected) << step;
    }
  }
  EXPECT_EQ(listed(registry), expected);
  held.clear();
  EXPECT_TRUE(registry.list().empty());
}

TEST(LiveRegistryTest, CopiesShareEntriesAndEntryLivesWhileAnyCopyOfTheHandleLives) {
  LiveRegistry<int> registry;
  const LiveRegistry<int> copy = registry;
  auto handle = registry.track(1);
  auto second = handle;
  ASSERT_EQ(copy.list().size(), 1u);
  EXPECT_TRUE(copy.list()[0].same_entry(handle));
  // Overwriting handle gives up one of the two handles to entry 1. second still holds it, so both
  // values stay listed until second is overwritten too.
  handle = copy.track(2);
  EXPECT_EQ(listed(registry), (std::multiset<int>{1, 2}));
  second = handle;
  EXPECT_EQ(listed(registry), (std::multiset<int>{2}));
}

TEST(LiveRegistryTest, MappedHandlesJoinTheSameRegistry) {
  LiveRegistry<int> registry;
  auto base = registry.track(20);
  auto derived = base.map([](int value) { return value + 1; });
  EXPECT_EQ(*derived, 21);
  EXPECT_EQ(listed(registry), (std::multiset<int>{20, 21}));
}

TEST(LiveRegistryTest, ConcurrentTrackingDroppingAndListing) {
  LiveRegistry<int> registry;
  std::vector<std::thread> threads;
  // Sized before the threads start, so a thread appends only to its own inner vector and needs no
  // lock.
  std::vector<std::vector<LiveRegistry<int>::Handle>> kept(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto handle = registry.track(t * 10000 + i);
        if (i % 10 == 0) kept[static_cast<size_t>(t)].push_back(handle);
        if (i % 50 == 0) (void)registry.list();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread keeps the handles for i = 0, 10, ..., 1990, which is 200 of its 2000.
  EXPECT_EQ(registry.list().size(), 4u * 200u);
}

}  // namespace
}  // namespace kerrix
