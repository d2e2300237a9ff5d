// The source of searchers for one index. It always holds a current searcher and replaces it
// on `reload`; with `ReloadPolicy::OnCommit` a change of "meta.json" seen by the directory's
// watcher (a commit in any process) reloads it on the watcher's callback thread.
//
//   IndexReader reader = IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
//   Searcher searcher = reader.searcher();   // never blocks
//   reader.reload();                         // after a commit
//
// A reload never replaces the current searcher by one that read an older state: it keeps
// the newer of the two. Errors are KerrixError. Thread safety: every operation may be called
// from any thread; reloads may run at the same time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kerrix/directory/directory.h"
#include "kerrix/index/index.h"
#include "kerrix/reader/searcher.h"
#include "kerrix/reader/warming.h"

namespace kerrix {

enum class ReloadPolicy {
  Manual,    // only on `IndexReader::reload`
  OnCommit,  // also after every change of "meta.json"
};

class IndexReader;

class IndexReaderBuilder {
 public:
  explicit IndexReaderBuilder(Index index) : index_(std::move(index)) {}

  // Default OnCommit.
  IndexReaderBuilder& reload_policy(ReloadPolicy policy) {
    policy_ = policy;
    return *this;
  }
  // Default none; the reader keeps them weakly.
  IndexReaderBuilder& warmers(std::vector<std::weak_ptr<Warmer>> warmers) {
    warmers_ = std::move(warmers);
    return *this;
  }
  // Default 1.
  IndexReaderBuilder& num_warming_threads(size_t threads) {
    num_warming_threads_ = threads;
    return *this;
  }
  // Decompressed document-store blocks cached per segment; default 100.
  IndexReaderBuilder& doc_store_cache_num_blocks(size_t blocks) {
    doc_store_cache_num_blocks_ = blocks;
    return *this;
  }

  // Builds the reader and its first searcher.
  [[nodiscard]] IndexReader try_into() const;

 private:
  Index index_;
  ReloadPolicy policy_ = ReloadPolicy::OnCommit;
  std::vector<std::weak_ptr<Warmer>> warmers_;
  size_t num_warming_threads_ = 1;
  size_t doc_store_cache_num_blocks_ = 100;
};

class IndexReader {
 public:
  // Reads "meta.json" again under META_LOCK (a LockError: LockFailure without text), opens
  // every segment anew, warms the new searcher and makes it current unless a newer one
  // already is. On error the current searcher stays.
  void reload() const;
  // The current searcher; never blocks.
  [[nodiscard]] Searcher searcher() const { return *state_->current.load(); }

 private:
  friend class IndexReaderBuilder;
  struct State {
    State(Index index, size_t doc_store_cache_num_blocks, GenerationTracker tracker,
          std::shared_ptr<WarmingState> warming)
        : index(std::move(index)),
          doc_store_cache_num_blocks(doc_store_cache_num_blocks),
          tracker(std::move(tracker)),
          warming(std::move(warming)) {}

    const Index index;
    const size_t doc_store_cache_num_blocks;
    std::atomic<uint64_t> generation_counter{0};
    const GenerationTracker tracker;
    const std::shared_ptr<WarmingState> warming;
    std::atomic<std::shared_ptr<const Searcher>> current;

    // A warmed searcher of the index's committed state; its generation id is taken while
    // META_LOCK is held, so ids follow the order in which reloads read "meta.json".
    [[nodiscard]] std::shared_ptr<const Searcher> build_searcher();
    // Installs `searcher` unless the current one has a later generation.
    void install(std::shared_ptr<const Searcher> searcher);
  };

  explicit IndexReader(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
  std::optional<WatchHandle> watch_handle_;
};

}  // namespace kerrix
