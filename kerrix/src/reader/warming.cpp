/*
 * Lets registered warmers prepare each new searcher and later tells them which generations are
 * still live. Warming records the generation id; a background thread, started when there is first
 * something to warm, checks for dead ones. One mutex covers both, so a collection waits for a
 * running warm-up.
 */
#include "kerrix/reader/warming.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "kerrix/core/executor.h"
#include "kerrix/named_thread.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr std::string_view kWarmingTarget = "kerrix::reader::warming";
constexpr std::chrono::seconds kCollectionTick{1};

// Ticks once a second for the rest of the process; a late tick is not made up for.
void collection_loop(const std::weak_ptr<WarmingState>& weak_state) {
  auto next_tick = std::chrono::steady_clock::now() + kCollectionTick;
  for (;;) {
    std::this_thread::sleep_until(next_tick);
    next_tick = std::max(next_tick + kCollectionTick, std::chrono::steady_clock::now());
    // The strong reference lasts for one round only, so the thread does not keep the state alive
    // between ticks.
    const std::shared_ptr<WarmingState> state = weak_state.lock();
    if (!state) continue;
    try {
      state->collect_dead_generations();
    } catch (...) {
      logging::error(kWarmingTarget, "Panic in Warmer GC Any {{ .. }}");
    }
  }
}

}  // namespace

// Drops warmers whose owners are gone and returns strong references to the others. Call it with
// mutex_ held, since it replaces warmers_.
std::vector<std::shared_ptr<Warmer>> WarmingState::prune_warmers() {
  std::vector<std::shared_ptr<Warmer>> live;
  std::vector<std::weak_ptr<Warmer>> kept;
  for (const std::weak_ptr<Warmer>& weak : warmers_) {
    if (std::shared_ptr<Warmer> warmer = weak.lock()) {
      kept.push_back(warmer);
      live.push_back(std::move(warmer));
    }
  }
  warmers_ = std::move(kept);
  return live;
}

void WarmingState::start_collection_thread() {
  try {
    spawn_named_thread("kerrix-warm-gc", [weak = weak_from_this()] { collection_loop(weak); }).detach();
  } catch (const std::system_error&) {
    throw KerrixError::system_error("Failed to spawn warmer GC thread");
  }
  collection_thread_started_ = true;
}

void WarmingState::warm_new_searcher(const Searcher& searcher) {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Warmer>> warmers = prune_warmers();
  if (warmers.empty()) return;
  if (!collection_thread_started_) start_collection_thread();
  // Recorded before warming starts, so that the generation is still collected later if a warmer
  // throws.
  warmed_generation_ids_.insert(searcher.generation().generation_id);
  const size_t num_threads = std::min(warmers.size(), num_warming_threads_);
  const Executor executor =
      num_threads >= 2 ? Executor::multi_thread(num_threads, "kerrix-warm-") : Executor::single_thread();
  (void)executor.map(
      [&](const std::shared_ptr<Warmer>& warmer) {
        warmer->warm(searcher);
        return true;
      },
      std::move(warmers));
}

void WarmingState::collect_dead_generations() {
  std::lock_guard lock(mutex_);
  const std::vector<TrackedGeneration> live = tracker_.list();
  std::set<uint64_t> live_ids;
  for (const TrackedGeneration& generation : live) live_ids.insert(generation->generation_id);
  // Nothing to do while all warmed generations live. With 3 and 4 warmed and 4 and 5 live, 3 is
  // missing, so the warmers are called and the record becomes 4 and 5.
  if (std::ranges::includes(live_ids, warmed_generation_ids_)) return;
  for (const std::shared_ptr<Warmer>& warmer : prune_warmers()) warmer->garbage_collect(live);
  warmed_generation_ids_ = std::move(live_ids);
}

}  // namespace kerrix
