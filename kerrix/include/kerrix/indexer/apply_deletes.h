// Applying queued deletes to segments. `apply_deletes` serves a segment an indexing worker
// has just written: only documents added before a delete are removed (judged by their
// opstamps), and the result stays in memory. `advance_deletes` serves a tracked segment:
// every match is removed, and when more documents are deleted than before, the segment
// gets a new delete file "<id>.<target>.del" (the serialized alive bit set and a footer)
// and a new meta.
//
//   std::optional<BitSet> alive = apply_deletes(segment, cursor, opstamps);
//   advance_deletes(index.segment(entry.meta), entry, commit_opstamp);
//
// Errors (opening the reader, the matchers, writing the delete file) are KerrixError; the
// entry then keeps its previous meta. One thread per cursor and entry.
#pragma once

#include <optional>
#include <span>

#include "kerrix/index/segment.h"
#include "kerrix/indexer/delete_queue.h"
#include "kerrix/indexer/segment_manager.h"
#include "kerrix_common/bit_set.h"

namespace kerrix {

// The alive documents of a new segment after the pending deletes stamped up to its last
// document, or nothing when none was removed (the segment is not even opened when nothing
// is pending). `doc_opstamps` holds one stamp per document and must not be empty when a
// delete is pending. The cursor ends on the first delete it did not apply.
[[nodiscard]] std::optional<kerrix_common::BitSet> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                                                 std::span<const Opstamp> doc_opstamps);

// Brings the entry's deletes up to `target`; `segment` is the entry's segment.
void advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target);

}  // namespace kerrix
