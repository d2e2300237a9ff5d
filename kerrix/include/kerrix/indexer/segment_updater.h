// The one place where an index writer's segment registers change and `meta.json` is
// written after creation: jobs run one at a time, first in first out, on the thread
// "segment_updater" (adding a finished segment, committing, ending a merge); merges run on
// the four threads "merge_thread_0" to "merge_thread_3" and hand their result back through a
// job. After every job that changes the segments, the merge policy is asked for merges.
//
//   SegmentUpdater updater = SegmentUpdater::create(index, opstamps, queue.cursor());
//   updater.schedule_add_segment(entry).wait();
//   Opstamp committed = updater.schedule_commit(opstamp, std::nullopt).wait();
//
// `meta.json` lists the committed segments that still hold live documents, largest first.
// Once killed (its writer is being dropped) nothing more can be scheduled ("Segment updater
// killed") and nothing more is written. Copies are handles on one updater; every operation
// may be called from any thread. Errors are KerrixError.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kerrix/future_result.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/delete_queue.h"
#include "kerrix/indexer/merge_operation.h"
#include "kerrix/indexer/merge_policy.h"
#include "kerrix/indexer/opstamp_counter.h"
#include "kerrix/indexer/segment_manager.h"

namespace kerrix {

class SegmentUpdater {
 public:
  // Tracks the committed segments of `meta.json` (each with a copy of `cursor`) and starts
  // the threads. Errors: reading `meta.json`; SystemError "Failed to spawn segment updater
  // thread" or "Failed to spawn segment merging thread".
  [[nodiscard]] static SegmentUpdater create(Index index, OpstampCounter opstamps, const DeleteCursor& cursor);

  // Registers a new uncommitted segment, then looks for merges.
  [[nodiscard]] FutureResult<void> schedule_add_segment(SegmentEntry entry) const;
  // Brings every segment's deletes up to `opstamp`, commits every segment, writes
  // `meta.json` (opstamp and payload), collects garbage and looks for merges; the value is
  // `opstamp`. A failed delete changes nothing; a failed write leaves the registers
  // committed and `meta.json` as it was.
  [[nodiscard]] FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload) const;
  // Any job, in order with the others.
  [[nodiscard]] FutureResult<void> schedule_task(std::function<void()> job) const;

  // Writes `meta.json` from the committed register; false (nothing written) once killed.
  // A failed write (IoError) keeps the active meta.
  bool save_metas(Opstamp opstamp, std::optional<std::string> payload) const;
  // The meta last written, or read at creation.
  [[nodiscard]] std::shared_ptr<const IndexMeta> load_meta() const;
  void store_meta(IndexMeta meta) const;
  [[nodiscard]] std::shared_ptr<const MergePolicy> get_merge_policy() const;
  [[nodiscard]] const SegmentManager& segment_manager() const;
  [[nodiscard]] const Index& index() const;

  // Starts every merge the policy proposes among the segments not in merge: uncommitted
  // ones targeting the next opstamp (taken from the counter on every call), committed ones
  // the last written meta's. Runs on the "segment_updater" thread.
  void consider_merge_options() const;
  // The merged segment's meta, or nothing when the segments held no live document.
  [[nodiscard]] FutureResult<std::optional<SegmentMeta>> start_merge(MergeOperation merge) const;
  // Deletes the managed files no live segment meta needs.
  [[nodiscard]] GarbageCollectionReport run_garbage_collection() const;

  void kill() const;
  [[nodiscard]] bool is_alive() const;
  // For the writer's drop, after `kill`: lets queued jobs run (they write nothing), waits
  // for running merges (their end step is refused), cancels queued ones and ends the threads.
  void shut_down() const;
  // Waits until no merge is in flight (every end step has run); false at the deadline.
  [[nodiscard]] bool wait_merging_threads(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct State;
  explicit SegmentUpdater(std::shared_ptr<State> state) : state_(std::move(state)) {}
  friend struct SegmentUpdaterJobs;
  std::shared_ptr<State> state_;
};

}  // namespace kerrix
