/*
 * Works out which documents of a segment the queued delete operations remove, and records the
 * survivors as a bit set. A freshly written segment has its document stamps compared with the
 * delete stamps; a segment already held in a SegmentEntry is brought up to a target stamp, and a
 * new delete file is written when more documents have died. Both share one matching loop, which
 * moves the caller's cursor past the deletes it used, so a later call resumes there.
 */
#include "kerrix/indexer/apply_deletes.h"

#include <algorithm>

#include "kerrix/index/segment_reader.h"
#include "kerrix/kerrix_error.h"
#include "kerrix_common/fatal.h"

namespace kerrix {
namespace {

using kerrix_common::BitSet;

// Clears in `alive` the documents the cursor's deletes stamped up to `last_opstamp` match,
// sparing documents whose own stamp (when `doc_opstamps` is given) is not below the
// delete's. Whether a bit was cleared.
bool clear_matches(const SegmentReader& reader, DeleteCursor& cursor, Opstamp last_opstamp,
                   std::optional<std::span<const Opstamp>> doc_opstamps, BitSet& alive) {
  bool removed = false;
  while (const DeleteOperation* operation = cursor.get()) {
    // The cursor stays on this later delete, so a following call with a higher limit starts with
    // it.
    if (operation->opstamp > last_opstamp) break;
    const Opstamp delete_opstamp = operation->opstamp;
    operation->target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (const DocId doc : docs) {
        if (doc >= alive.max_value()) continue;  // a damaged posting list
        // A document stamped 7 survives a delete stamped 5 but not one stamped 9.
        if (doc_opstamps && (*doc_opstamps)[doc] >= delete_opstamp) continue;
        if (alive.contains(doc)) {
          alive.remove(doc);
          removed = true;
        }
      }
    });
    cursor.advance();
  }
  return removed;
}

}  // namespace

std::optional<BitSet> apply_deletes(const Segment& segment, DeleteCursor& cursor,
                                    std::span<const Opstamp> doc_opstamps) {
  if (cursor.get() == nullptr) return std::nullopt;
  if (doc_opstamps.empty()) kerrix_common::fatal("Empty DocOpstamp is forbidden");
  // Deletes stamped above the newest document stay in the cursor for advance_deletes.
  const Opstamp last_opstamp = *std::ranges::max_element(doc_opstamps);
  const SegmentReader reader = SegmentReader::open(segment);
  // clear_matches indexes the stamps by document id, so there must be one for each id below
  // max_doc.
  if (doc_opstamps.size() < reader.max_doc()) kerrix_common::fatal("fewer document opstamps than documents");
  BitSet alive = BitSet::new_full(reader.max_doc());
  if (!clear_matches(reader, cursor, last_opstamp, doc_opstamps, alive)) return std::nullopt;
  return alive;
}

void advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target) {
  if (segment.meta().delete_opstamp() == target) return;
  if (!entry.alive_bitset && entry.delete_cursor.get() == nullptr) return;
  const SegmentReader reader = SegmentReader::open(segment);
  const uint32_t max_doc = reader.max_doc();
  BitSet alive = entry.alive_bitset ? *entry.alive_bitset : BitSet::new_full(max_doc);
  const uint32_t before = segment.meta().num_deleted_docs();
  clear_matches(reader, entry.delete_cursor, target, std::nullopt, alive);
  // Documents already dead on disk stay dead even if the entry's own set lacks them.
  if (const AliveBitSet* on_disk = reader.alive_bitset()) alive.intersect_with(on_disk->bitset());
  const auto deleted = static_cast<uint32_t>(max_doc - alive.len());
  // With max_doc 100, 95 alive and 3 deaths recorded, 5 > 3 writes a new file; an unchanged count
  // writes nothing.
  if (deleted > before) {
    const Segment advanced = segment.index().segment(segment.meta().with_delete_meta(deleted, target));
    convert_errors([&] {
      WritePtr out = advanced.open_write(SegmentComponent::Delete);
      alive.serialize(out);
      out.flush();
      out.terminate();
    });
    entry.meta = advanced.meta();
    return;
  }
  entry.meta = segment.meta();
}

}  // namespace kerrix
