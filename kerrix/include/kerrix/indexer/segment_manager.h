// The segments an index writer tracks: an entry per segment (its meta, deletes applied in
// memory, its place in the delete queue), kept in two registers, uncommitted (segments
// written since the last commit) and committed (those `meta.json` lists or will list).
//
//   SegmentManager manager(index.searchable_segment_metas(), queue.cursor());
//   manager.add_segment(SegmentEntry(meta, std::nullopt, cursor));
//   manager.commit(manager.segment_entries());   // everything committed
//
// Only the segment updater's thread changes the registers. Thread safety: every operation
// takes the manager's read-write lock itself.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

#include "kerrix/index/segment_meta.h"
#include "kerrix/indexer/delete_queue.h"
#include "kerrix_common/bit_set.h"

namespace kerrix {

// One tracked segment. Copies share the meta and copy the bit set and the cursor.
struct SegmentEntry {
  SegmentEntry(SegmentMeta meta, std::optional<kerrix_common::BitSet> alive_bitset, DeleteCursor delete_cursor)
      : meta(std::move(meta)), alive_bitset(std::move(alive_bitset)), delete_cursor(std::move(delete_cursor)) {}

  [[nodiscard]] const SegmentId& segment_id() const { return meta.id(); }

  SegmentMeta meta;
  // Deletes applied in memory to a segment never committed; nothing otherwise.
  std::optional<kerrix_common::BitSet> alive_bitset;
  DeleteCursor delete_cursor;
};

class SegmentRegister {
 public:
  void clear() { entries_.clear(); }
  // Replaces an entry of the same id.
  void insert(SegmentEntry entry);
  void remove(const SegmentId& id) { entries_.erase(id); }
  [[nodiscard]] std::optional<SegmentEntry> get(const SegmentId& id) const;
  [[nodiscard]] bool contains_all(const std::vector<SegmentId>& ids) const;
  [[nodiscard]] std::vector<SegmentEntry> entries() const;
  [[nodiscard]] std::vector<SegmentMeta> metas() const;
  [[nodiscard]] std::vector<SegmentId> ids() const;
  [[nodiscard]] std::vector<SegmentMeta> metas_except(const std::set<SegmentId>& excluded) const;

 private:
  std::map<SegmentId, SegmentEntry> entries_;
};

enum class SegmentsStatus { Committed, Uncommitted };

class SegmentManager {
 public:
  // Every meta a committed entry without alive bits, each with its own copy of `cursor`.
  SegmentManager(const std::vector<SegmentMeta>& committed, const DeleteCursor& cursor);

  void add_segment(SegmentEntry entry);
  // Uncommitted entries, then committed ones.
  [[nodiscard]] std::vector<SegmentEntry> segment_entries() const;
  // Everything given becomes the committed register; the uncommitted one is emptied.
  void commit(std::vector<SegmentEntry> entries);
  // Drops committed entries without live documents for good, then lists the committed metas.
  [[nodiscard]] std::vector<SegmentMeta> committed_segment_metas();
  void remove_empty_segments();

  struct MergeableSegments {
    std::vector<SegmentMeta> committed;
    std::vector<SegmentMeta> uncommitted;
  };
  [[nodiscard]] MergeableSegments get_mergeable_segments(const std::set<SegmentId>& in_merge) const;
  // Copies of the entries, all from one register. InvalidArgument when they are not.
  [[nodiscard]] std::vector<SegmentEntry> start_merge(const std::vector<SegmentId>& ids) const;
  // Replaces the merged segments by `result` (or by nothing) in their register.
  // InvalidArgument when they are no longer all in one register.
  SegmentsStatus end_merge(const std::vector<SegmentId>& ids, std::optional<SegmentEntry> result);

 private:
  mutable std::shared_mutex mutex_;
  SegmentRegister uncommitted_;
  SegmentRegister committed_;
};

}  // namespace kerrix
