// One merge in flight, and the inventory of all of them. A merge's segments count as in
// merge exactly while some copy of its `MergeOperation` is alive.
//
//   MergeOperationInventory inventory;
//   MergeOperation merge(inventory, target_opstamp, {a, b});
//   inventory.segments_in_merge();   // {a, b} until the last copy of `merge` is gone
//
// Thread safety: operations are immutable; the inventory may be used from any thread.
#pragma once

#include <set>
#include <vector>

#include "kerrix/index/segment_id.h"
#include "kerrix/live_registry.h"

namespace kerrix {

struct MergeTarget {
  Opstamp target_opstamp = 0;
  std::vector<SegmentId> segment_ids;
};

class MergeOperationInventory {
 public:
  // The segments of every live merge.
  [[nodiscard]] std::set<SegmentId> segments_in_merge() const;
  [[nodiscard]] bool empty() const { return registry_.list().empty(); }

 private:
  friend class MergeOperation;
  LiveRegistry<MergeTarget> registry_;
};

// Copies refer to one merge.
class MergeOperation {
 public:
  MergeOperation(const MergeOperationInventory& inventory, Opstamp target_opstamp, std::vector<SegmentId> segment_ids)
      : handle_(inventory.registry_.track({target_opstamp, std::move(segment_ids)})) {}

  // Deletes up to this stamp are applied to the segments before they are merged.
  [[nodiscard]] Opstamp target_opstamp() const { return handle_->target_opstamp; }
  [[nodiscard]] const std::vector<SegmentId>& segment_ids() const { return handle_->segment_ids; }

 private:
  LiveRegistry<MergeTarget>::Handle handle_;
};

}  // namespace kerrix
