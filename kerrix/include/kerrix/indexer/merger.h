// Merges several segments of one index into one new segment holding every document alive in
// them: one merged document order, then field norms, postings and positions, stored
// documents and fast fields written in that order.
//
//   IndexMerger merger = IndexMerger::open_with_custom_alive_set(schema, settings, segments, {});
//   uint32_t num_docs = merger.write(SegmentSerializer::for_segment(new_segment, /*in_merge=*/true));
//
// With the index's `sort_by_field` the merged order keeps the sort: readers are ordered by
// their smallest sort value, concatenated when their value ranges do not overlap, merged on a
// heap otherwise. Errors are KerrixError; a failed `write` leaves its files to garbage
// collection. A merger belongs to one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kerrix/fastfield/alive_bitset.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/index/segment.h"
#include "kerrix/index/segment_reader.h"
#include "kerrix/indexer/segment_serializer.h"
#include "kerrix/query/query.h"
#include "kerrix_columnar/column_values/first_or_default_column_values.h"

namespace kerrix {

// A document among the merger's source readers is a DocAddress (query.h).
// "DocAddress { segment_ord: 1, doc_id: 7 }".
[[nodiscard]] std::string debug_string(const DocAddress& address);

enum class MergedDocOrderKind : uint8_t { Concatenated, ConcatenatedWithDeletes, Interleaved };

struct MergedDocOrder {
  std::vector<DocAddress> new_to_old;
  MergedDocOrderKind kind = MergedDocOrderKind::Concatenated;
};

// A reader's sort field as order-preserving u64 codes of its first value; a document
// without a value has the code of the column type's 0. The bounds include that code when
// some document has no value.
using SortAccessor = kerrix_columnar::FirstOrDefaultColumnValues;

class IndexMerger {
 public:
  // `custom_alive` is empty or holds one entry per segment. Segments whose meta has no live
  // document take no part. Errors: the readers', the sort accessors' and InvalidArgument for
  // a merged count of 2^31 or more.
  [[nodiscard]] static IndexMerger open_with_custom_alive_set(Schema schema, IndexSettings settings,
                                                              const std::vector<Segment>& segments,
                                                              std::vector<std::optional<AliveBitSet>> custom_alive);
  // FieldNotFound for a field outside the schema; SchemaError "Fast field not available:
  // '\"<name>\"'" without a usable column.
  [[nodiscard]] static SortAccessor sort_field_accessor(const SegmentReader& reader, std::string_view field_name);

  [[nodiscard]] const std::vector<SegmentReader>& readers() const { return readers_; }
  [[nodiscard]] uint32_t max_doc() const { return max_doc_; }
  [[nodiscard]] MergedDocOrder merged_doc_order() const;

  // Writes the merged segment and closes the serializer; the number of documents written.
  uint32_t write(SegmentSerializer serializer) const;

 private:
  IndexMerger(Schema schema, IndexSettings settings, std::vector<SegmentReader> readers, uint32_t max_doc)
      : schema_(std::move(schema)), settings_(std::move(settings)), readers_(std::move(readers)), max_doc_(max_doc) {}

  void merge_fieldnorms(SegmentSerializer& serializer, const MergedDocOrder& order) const;
  void merge_postings(SegmentSerializer& serializer, const MergedDocOrder& order) const;
  void merge_doc_store(SegmentSerializer& serializer, const MergedDocOrder& order) const;
  void merge_fast_fields(SegmentSerializer& serializer, const MergedDocOrder& order) const;

  Schema schema_;
  IndexSettings settings_;
  std::vector<SegmentReader> readers_;
  uint32_t max_doc_ = 0;
};

}  // namespace kerrix
