/*
 * Runs the background work that changes an index's set of segments: adding, committing, merging
 * and collecting garbage. Jobs that change the segment list are queued on a pool with a single
 * thread, so they never overlap, while the slow writing of merged segments runs on a separate
 * merge pool. A finished merge queues its last step back on the single thread and waits for it.
 * Copies of the updater share one state, which holds the segment manager, the last saved metas and
 * a kill flag that jobs check before they go on.
 */
#include "kerrix/indexer/segment_updater.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "kerrix/indexer/apply_deletes.h"
#include "kerrix/indexer/merger.h"
#include "kerrix/indexer/segment_serializer.h"
#include "kerrix/thread_pool.h"
#include "kerrix_common/fatal.h"
#include "logging/log.h"

namespace kerrix {

namespace {

constexpr std::string_view kSegmentUpdaterLogTarget = "kerrix::indexer::segment_updater";
constexpr std::string_view kFailedJobText = "A segment_updater future did not succeed. This should never happen.";
// At most this many merges are written at once; further ones wait in the pool's queue.
constexpr size_t kMergeThreads = 4;

KerrixError killed_error() {
  return KerrixError::system_error("Segment updater killed");
}

// Runs `body` and sends its outcome: its value or KerrixError. Any other exception is
// logged and the sender goes away unanswered (the waiter then reads the failure text).
template <typename T, typename Body>
void answer(FutureSender<T>& sender, Body&& body) {
  try {
    // A void body has no value to pass on, so `send(body())` would not compile for it.
    if constexpr (std::is_void_v<T>) {
      body();
      sender.send();
    } else {
      sender.send(body());
    }
  } catch (const KerrixError& error) {
    sender.send_error(error);
  } catch (const std::exception& error) {
    logging::error(kSegmentUpdaterLogTarget, "A job failed: {}", error.what());
  }
}

std::string debug_string(const std::optional<SegmentMeta>& meta) {
  return meta ? "Some(" + meta->debug_string() + ")" : std::string("None");
}

}  // namespace

struct SegmentUpdater::State {
  // The parameter `index` is already moved from when `manager` is built, hence `this->index`.
  // Members are initialised in declaration order, so `index` must stay declared above `manager`.
  State(Index index, OpstampCounter opstamps, const DeleteCursor& cursor)
      : index(std::move(index)),
        opstamps(std::move(opstamps)),
        manager(this->index.searchable_segment_metas(), cursor) {}

  Index index;
  OpstampCounter opstamps;
  SegmentManager manager;
  MergeOperationInventory merge_operations;
  // Nothing here sets it back to false: a killed updater stays killed.
  std::atomic<bool> killed{false};

  mutable std::shared_mutex meta_mutex;
  // The pointed-to metas are never modified, only replaced as a whole, so a reader can keep its
  // pointer after releasing the lock.
  std::shared_ptr<const IndexMeta> active_index_meta;
  mutable std::shared_mutex policy_mutex;
  std::shared_ptr<const MergePolicy> merge_policy = std::make_shared<const LogMergePolicy>();

  // The pools are taken out (and ended) by `shut_down`; scheduling checks under the lock.
  std::mutex pools_mutex;
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<ThreadPool> merge_thread_pool;
};

// The bodies of the updater's jobs and merges.
struct SegmentUpdaterJobs {
  using State = SegmentUpdater::State;

  template <typename T, typename Job>
  static FutureResult<T> schedule(const SegmentUpdater& updater, Job job) {
    // `kill` alone sets the flag but leaves the pool in place, so the null check below would not
    // notice it.
    if (!updater.is_alive()) return FutureResult<T>::failed(killed_error());
    auto [result, sender] = FutureResult<T>::create(std::string(kFailedJobText));
    State& state = *updater.state_;
    // Held until the job is spawned, so `shut_down` cannot take the pool away between the check
    // and the spawn.
    std::lock_guard lock(state.pools_mutex);
    if (!state.pool) return FutureResult<T>::failed(killed_error());
    // The job holds its own copy of the updater, which keeps the shared state alive until the job
    // has run.
    state.pool->spawn([updater, sender = std::move(sender), job = std::move(job)]() mutable {
      answer(sender, [&] { return job(updater); });
    });
    // A structured binding is not moved implicitly on return, so the move has to be written out.
    return std::move(result);
  }

  // Brings committed and uncommitted segments alike up to `opstamp`, registers them all as
  // committed, then saves the metas. Runs as a job on the updater thread, so no merge can end
  // between these steps.
  static Opstamp commit(const SegmentUpdater& updater, Opstamp opstamp, std::optional<std::string> payload) {
    if (!updater.is_alive()) throw killed_error();
    State& state = *updater.state_;
    std::vector<SegmentEntry> entries = state.manager.segment_entries();
    // Works on copies of the entries: if this throws, the manager still holds its previous state
    // and nothing has been saved.
    for (SegmentEntry& entry : entries) advance_deletes(state.index.segment(entry.meta), entry, opstamp);
    state.manager.commit(std::move(entries));
    if (!updater.save_metas(opstamp, std::move(payload))) throw killed_error();
    // Comes after the save, so that files are collected only once the stored metas describe the
    // new set of segments.
    collect_garbage_quietly(updater);
    updater.consider_merge_options();
    return opstamp;
  }

  static void collect_garbage_quietly(const SegmentUpdater& updater) {
    try {
      (void)updater.run_garbage_collection();
    } catch (const KerrixError&) {
      // The collection logged its failure; the files go at a later collection.
    }
  }

  // On a merge thread.
  static void run_merge(const SegmentUpdater& updater, std::vector<SegmentEntry> entries, const MergeOperation& merge,
                        FutureSender<std::optional<SegmentMeta>>& sender) {
    if (!updater.is_alive()) {
      sender.send_error(killed_error());  // queued when the writer went away
      return;
    }
    std::optional<SegmentEntry> result;
    try {
      result = write_merged_segment(updater.state_->index, entries, merge);
    } catch (const KerrixError& error) {
      logging::warn(kSegmentUpdaterLogTarget, "Merge of {} was cancelled: {}", debug_string(merge.segment_ids()),
                    error.debug_string());
      sender.send_error(error);
      return;
    }
    // The merged segments' metas go now, so the end step's collection can delete their files.
    entries.clear();
    answer(sender, [&] { return end_merge(updater, merge, std::move(result)); });
  }

  // Returns nullopt when the inputs hold no live documents; no segment is created then, and the
  // end step only removes the inputs. Otherwise the merge writes a new segment holding the live
  // documents of all inputs.
  static std::optional<SegmentEntry> write_merged_segment(const Index& index, std::vector<SegmentEntry>& entries,
                                                          const MergeOperation& merge) {
    uint64_t live = 0;
    for (const SegmentEntry& entry : entries) live += entry.meta.num_docs();
    if (live == 0) return std::nullopt;
    Segment merged = index.new_segment();
    // All inputs must reach the same opstamp before they are merged, because the result carries a
    // single delete cursor.
    for (SegmentEntry& entry : entries) advance_deletes(index.segment(entry.meta), entry, merge.target_opstamp());
    // After the loop above the cursors all stand past the same target, so the first can speak for
    // all. The list is not empty, since `live` is above zero. The new entry continues from here
    // with later deletes.
    DeleteCursor cursor = entries.front().delete_cursor;
    std::vector<Segment> segments;
    for (const SegmentEntry& entry : entries) segments.push_back(index.segment(entry.meta));
    const IndexMerger merger = IndexMerger::open_with_custom_alive_set(index.schema(), index.settings(), segments, {});
    const uint32_t num_docs = merger.write(SegmentSerializer::for_segment(merged, /*in_merge=*/true));
    return SegmentEntry(index.inventory().new_segment_meta(merged.id(), num_docs), std::nullopt, std::move(cursor));
  }

  static std::optional<SegmentMeta> end_merge(const SegmentUpdater& updater, const MergeOperation& merge,
                                              std::optional<SegmentEntry> result) {
    if (!updater.is_alive()) throw killed_error();
    std::optional<SegmentMeta> meta;
    if (result) meta = result->meta;
    // Called on a merge thread, which blocks until the updater thread has done the step. Calling
    // it on the updater thread would deadlock, as that thread would wait for a job only it can
    // run.
    schedule<void>(updater, [merge, result = std::move(result)](const SegmentUpdater& on_thread) mutable {
      end_merge_step(on_thread, merge, std::move(result));
    }).wait();
    return meta;
  }

  // On the "segment_updater" thread.
  static void end_merge_step(const SegmentUpdater& updater, const MergeOperation& merge,
                             std::optional<SegmentEntry> result) {
    State& state = *updater.state_;
    logging::info(kSegmentUpdaterLogTarget, "End merge {}",
                  debug_string(result ? std::optional<SegmentMeta>(result->meta) : std::nullopt));
    if (result) {
      const DeleteOperation* pending = result->delete_cursor.get();
      const Opstamp committed = updater.load_meta()->opstamp;
      // Catches up on deletes committed while the merge was running. With a merge target of 10, a
      // delete at 12 and a commit at 15, 12 < 15 and the result is advanced to 15. A delete at 17
      // stays pending for a later commit.
      if (pending != nullptr && pending->opstamp < committed) {
        try {
          advance_deletes(state.index.segment(result->meta), *result, committed);
        } catch (const KerrixError& error) {
          logging::error(kSegmentUpdaterLogTarget, "Merge of {} was cancelled (advancing deletes failed): {}",
                         debug_string(merge.segment_ids()), error.debug_string());
          // Thrown before the manager is touched, so the unmerged inputs stay registered.
          throw;
        }
      }
    }
    {
      // Released before the collection below: it lists the merged segments.
      const std::shared_ptr<const IndexMeta> previous = updater.load_meta();
      // Only a merge of committed segments changes what the saved metas list. They are saved with
      // the previous opstamp and payload because a merge is not a new commit.
      if (state.manager.end_merge(merge.segment_ids(), std::move(result)) == SegmentsStatus::Committed) {
        (void)updater.save_metas(previous->opstamp, previous->payload);
      }
    }
    // The merged segment is now registered and may itself be a candidate for a further merge.
    updater.consider_merge_options();
    collect_garbage_quietly(updater);
  }
};

SegmentUpdater SegmentUpdater::create(Index index, OpstampCounter opstamps, const DeleteCursor& cursor) {
  auto state = std::make_shared<State>(index, std::move(opstamps), cursor);
  try {
    state->pool = std::make_unique<ThreadPool>(std::vector<std::string>{"segment_updater"});
  } catch (const std::system_error&) {
    throw KerrixError::system_error("Failed to spawn segment updater thread");
  }
  try {
    state->merge_thread_pool = std::make_unique<ThreadPool>(ThreadPool::numbered_names("merge_thread_", kMergeThreads));
  } catch (const std::system_error&) {
    throw KerrixError::system_error("Failed to spawn segment merging thread");
  }
  // Must be set before the updater is handed out: jobs read `load_meta()->opstamp` without a null
  // check.
  state->active_index_meta = std::make_shared<const IndexMeta>(index.load_metas());
  return SegmentUpdater(std::move(state));
}

FutureResult<void> SegmentUpdater::schedule_add_segment(SegmentEntry entry) const {
  return SegmentUpdaterJobs::schedule<void>(*this, [entry = std::move(entry)](const SegmentUpdater& updater) mutable {
    updater.state_->manager.add_segment(std::move(entry));
    updater.consider_merge_options();
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp, std::optional<std::string> payload) const {
  return SegmentUpdaterJobs::schedule<Opstamp>(
      *this, [opstamp, payload = std::move(payload)](const SegmentUpdater& updater) mutable {
        return SegmentUpdaterJobs::commit(updater, opstamp, std::move(payload));
      });
}

// The task shares the single updater thread, so it never overlaps a commit or the end of a merge,
// and a long one delays both.
FutureResult<void> SegmentUpdater::schedule_task(std::function<void()> job) const {
  return SegmentUpdaterJobs::schedule<void>(*this, [job = std::move(job)](const SegmentUpdater&) { job(); });
}

// Returns false without saving when the updater is killed. The metas are written to the directory
// first and published in memory second, so if the write throws, `load_meta` still returns the old
// ones.
bool SegmentUpdater::save_metas(Opstamp opstamp, std::optional<std::string> payload) const {
  if (!is_alive()) return false;
  std::vector<SegmentMeta> metas = state_->manager.committed_segment_metas();
  // Largest segments first: max_doc values 5, 90, 40 are saved as 90, 40, 5. Ties keep their
  // order.
  std::ranges::stable_sort(metas, [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  IndexMeta meta{state_->index.settings(), std::move(metas), state_->index.schema(), opstamp, std::move(payload)};
  ::kerrix::save_metas(meta, state_->index.directory());
  store_meta(std::move(meta));
  return true;
}

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  std::shared_lock lock(state_->meta_mutex);
  return state_->active_index_meta;
}

void SegmentUpdater::store_meta(IndexMeta meta) const {
  // Built before locking, so readers are held up only while the pointer is replaced.
  auto shared = std::make_shared<const IndexMeta>(std::move(meta));
  std::unique_lock lock(state_->meta_mutex);
  state_->active_index_meta = std::move(shared);
}

std::shared_ptr<const MergePolicy> SegmentUpdater::get_merge_policy() const {
  std::shared_lock lock(state_->policy_mutex);
  return state_->merge_policy;
}

const SegmentManager& SegmentUpdater::segment_manager() const {
  return state_->manager;
}

const Index& SegmentUpdater::index() const {
  return state_->index;
}

// Asks the policy about uncommitted and committed segments separately, because
// `SegmentManager::start_merge` rejects a mix of both.
void SegmentUpdater::consider_merge_options() const {
  // Segments already being merged are left out, otherwise two merges could claim the same input.
  const std::set<SegmentId> in_merge = state_->merge_operations.segments_in_merge();
  const SegmentManager::MergeableSegments mergeable = state_->manager.get_mergeable_segments(in_merge);
  const std::shared_ptr<const MergePolicy> policy = get_merge_policy();
  // Merges of uncommitted segments get a fresh opstamp as target, so they can already apply
  // deletes that no commit has covered yet.
  const Opstamp stamp = state_->opstamps.next();
  std::vector<MergeOperation> merges;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(mergeable.uncommitted)) {
    merges.emplace_back(state_->merge_operations, stamp, std::move(candidate.segment_ids));
  }
  // Merges of committed segments must stop at the last commit, since their result goes straight
  // into the saved metas. With a commit at 40 and a delete at 45, the merge applies deletes up to
  // 40 and 45 waits for the next commit.
  const Opstamp commit_stamp = load_meta()->opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(mergeable.committed)) {
    merges.emplace_back(state_->merge_operations, commit_stamp, std::move(candidate.segment_ids));
  }
  // The futures are dropped on purpose: nobody waits here, and `start_merge` logs inputs it cannot
  // find.
  for (MergeOperation& merge : merges) (void)start_merge(std::move(merge));
}

FutureResult<std::optional<SegmentMeta>> SegmentUpdater::start_merge(MergeOperation merge) const {
  // The manager would accept an empty list, as `contains_all` is true for it, so it has to be
  // stopped here.
  if (merge.segment_ids().empty()) kerrix_common::fatal("Segment_ids cannot be empty.");
  std::vector<SegmentEntry> entries;
  try {
    entries = state_->manager.start_merge(merge.segment_ids());
  } catch (const KerrixError& error) {
    logging::warn(kSegmentUpdaterLogTarget, "Starting the merge failed for the following reason. This is not fatal. {}",
                  error.what());
    return FutureResult<std::optional<SegmentMeta>>::failed(error);
  }
  logging::info(kSegmentUpdaterLogTarget, "Starting merge  - {}", debug_string(merge.segment_ids()));
  auto [result, sender] = FutureResult<std::optional<SegmentMeta>>::create("Merge operation failed.");
  std::lock_guard lock(state_->pools_mutex);
  if (!state_->merge_thread_pool) return FutureResult<std::optional<SegmentMeta>>::failed(killed_error());
  // The operation moves into the job and lives as long as it does. Its inputs therefore stay
  // marked as in merge, and `wait_merging_threads` keeps waiting, until the job is gone.
  state_->merge_thread_pool->spawn(
      [updater = *this, entries = std::move(entries), merge = std::move(merge), sender = std::move(sender)]() mutable {
        SegmentUpdaterJobs::run_merge(updater, std::move(entries), merge, sender);
      });
  return std::move(result);
}

GarbageCollectionReport SegmentUpdater::run_garbage_collection() const {
  logging::info(kSegmentUpdaterLogTarget, "Running garbage collection");
  const Index index = state_->index;
  // The living files are passed as a callback rather than a finished list, so the directory
  // decides when they are computed.
  return index.directory().collect_garbage([&] { return index.living_files(); });
}

// Interrupts nothing that is running; work stops at its next `is_alive` check. The release store
// pairs with the acquire load there.
void SegmentUpdater::kill() const {
  state_->killed.store(true, std::memory_order_release);
}

bool SegmentUpdater::is_alive() const {
  return !state_->killed.load(std::memory_order_acquire);
}

void SegmentUpdater::shut_down() const {
  kill();
  // The updater pool goes first. Jobs it still drains may spawn merges, which the merge pool then
  // answers with the killed error.
  for (std::unique_ptr<ThreadPool>* member : {&state_->pool, &state_->merge_thread_pool}) {
    std::unique_ptr<ThreadPool> pool;
    {
      // The lock covers only the move. Draining jobs can call `schedule` or `start_merge`, which
      // take this mutex, so joining the threads while holding it would deadlock.
      std::lock_guard lock(state_->pools_mutex);
      pool = std::move(*member);
    }
    pool.reset();  // runs what is queued, then joins the threads
  }
}

bool SegmentUpdater::wait_merging_threads(std::chrono::steady_clock::time_point deadline) const {
  // Polls every 5 ms. The inventory is checked before the clock, so with no merges left the result
  // is true even if the deadline has already passed.
  while (!state_->merge_operations.empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace kerrix
