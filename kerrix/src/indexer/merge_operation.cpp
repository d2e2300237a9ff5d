/*
 * Collects the ids of the segments that the listed merges involve into one duplicate-free set.
 */
#include "kerrix/indexer/merge_operation.h"

namespace kerrix {

std::set<SegmentId> MergeOperationInventory::segments_in_merge() const {
  std::set<SegmentId> ids;
  for (const auto& merge : registry_.list()) ids.insert(merge->segment_ids.begin(), merge->segment_ids.end());
  return ids;
}

}  // namespace kerrix
