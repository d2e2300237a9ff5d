// Warmers prepare per-searcher state before a new searcher becomes current, and are told
// which generations are still held so that they can drop the state of the others. The
// warming state of a reader keeps only weak references to its warmers.
//
//   auto state = std::make_shared<WarmingState>(1, {my_warmer}, tracker);
//   state->warm_new_searcher(searcher);   // on each reload, before the swap
//
// With a live warmer the first warming starts the detached "kerrix-warm-gc" thread, which
// calls `garbage_collect` once a second after a warmed generation died. Thread safety: all
// operations may be called from any thread; warming and collection exclude each other.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kerrix/reader/searcher.h"
#include "kerrix/reader/searcher_generation.h"

namespace kerrix {

// Implementations are shared between threads.
class Warmer {
 public:
  virtual ~Warmer() = default;
  // Throws KerrixError.
  virtual void warm(const Searcher& searcher) = 0;
  // Drops what is kept for generations not in `live`.
  virtual void garbage_collect(const std::vector<TrackedGeneration>& live) = 0;
};

class WarmingState : public std::enable_shared_from_this<WarmingState> {
 public:
  WarmingState(size_t num_warming_threads, std::vector<std::weak_ptr<Warmer>> warmers, GenerationTracker tracker)
      : num_warming_threads_(num_warming_threads), warmers_(std::move(warmers)), tracker_(std::move(tracker)) {}

  // Warms every live warmer with `searcher`, in list order on this thread, or on
  // min(warmers, threads) "kerrix-warm-" threads when that is 2 or more. The first warmer
  // error is thrown; SystemError "Failed to spawn warmer GC thread" when the collection
  // thread cannot start.
  void warm_new_searcher(const Searcher& searcher);

  // One tick of the collection thread: when a warmed generation is no longer held, calls
  // `garbage_collect` with the live ones on every live warmer.
  void collect_dead_generations();

 private:
  [[nodiscard]] std::vector<std::shared_ptr<Warmer>> prune_warmers();
  void start_collection_thread();

  std::mutex mutex_;
  size_t num_warming_threads_;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  bool collection_thread_started_ = false;
  std::set<uint64_t> warmed_generation_ids_;
  GenerationTracker tracker_;
};

}  // namespace kerrix
