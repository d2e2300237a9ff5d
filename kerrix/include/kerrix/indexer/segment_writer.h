// Builds one new segment in memory, document by document, and writes its files at the end:
// terms and postings of every indexed value in one term table, field norms, fast-field
// values and the stored form of each document.
//
//   SegmentWriter writer = SegmentWriter::for_segment(memory_budget, index.new_segment());
//   writer.add_document(AddOperation{opstamp, document});
//   if (writer.memory().used > memory_budget) ...   // the worker ends the segment
//   std::vector<Opstamp> opstamps = std::move(writer).finalize();   // in final doc order
//
// With the index's `sort_by_field`, `finalize` orders the documents by that field's fast
// values (documents without a value as 0; stable) and writes every file in that order.
// Errors are KerrixError; after one the writer is dropped (its files are left for garbage
// collection). A writer belongs to one indexing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kerrix/core/json_indexing.h"
#include "kerrix/fastfield/fast_fields_writer.h"
#include "kerrix/fieldnorm/fieldnorms_writer.h"
#include "kerrix/index/index_meta.h"
#include "kerrix/indexer/doc_id_mapping.h"
#include "kerrix/indexer/operation.h"
#include "kerrix/indexer/segment_serializer.h"
#include "kerrix/postings/postings_writer.h"
#include "kerrix/tokenizer/text_analyzer.h"
#include "kerrix_columnar/columnar/columnar_writer.h"
#include "kerrix_common/json_path.h"

namespace kerrix {

// Slots of the term table for a per-thread memory budget: the largest 2^k, k in 10..19,
// with 8 × 2^k below budget / 3. A smaller budget throws InvalidArgument.
[[nodiscard]] size_t term_table_capacity(uint64_t memory_budget);

// The order of a segment sorted by `sort`: the new-to-old list of the columnar writer's
// sort order, or the identity when no document has a value of the field. A field missing
// from the schema throws InvalidArgument "field to sort index by not found: \"<name>\"".
[[nodiscard]] DocIdMapping sorted_doc_id_mapping(const IndexSortByField& sort, const Schema& schema,
                                                 const kerrix_columnar::ColumnarWriter& columns, DocId max_doc);

// The bytes a segment writer has reserved, by kind (capacities, not lengths), and of them
// the bytes it has written. Arena pages come from the system untouched and take memory
// only where written, so the two lie far apart: a fresh writer of a 16,666,666-byte budget
// reserves about 13.6 MB (its term table and the first page of each of its nine arenas)
// and has written the 4.2 MB of its term table. The flush decision reads `used`.
struct SegmentWriterMemory {
  size_t term_table_slots = 0;      // 8 bytes each, written when the table is made
  size_t arena_pages = 0;           // term keys and postings, 1 MiB each
  size_t columnar = 0;
  size_t fieldnorms = 0;
  size_t store_block = 0;           // the current block and its document offsets
  // The slots, the arenas' bytes handed out, the columnar writer's written bytes and the
  // lengths of the field norms, the block and its offsets.
  uint64_t used = 0;
  // The sum of the kinds above.
  [[nodiscard]] uint64_t reserved() const;
};

class SegmentWriter {
 public:
  // Opens the segment's files. Errors: the budget text (nothing opened), the serializer's,
  // SchemaError "Error getting tokenizer for field: <name>", the fast-field writer's.
  [[nodiscard]] static SegmentWriter for_segment(uint64_t memory_budget, Segment segment);

  // Adds the document under id `max_doc()`. A value of the wrong kind for an indexed field
  // throws SchemaError "Expected a <Type> for field \"<name>\""; a field outside the schema
  // InvalidArgument.
  void add_document(const AddOperation& operation);
  [[nodiscard]] SegmentWriterMemory memory() const;
  [[nodiscard]] DocId max_doc() const { return max_doc_; }

  // Writes and finishes every file of the segment; the opstamps of its documents in their
  // final order.
  [[nodiscard]] std::vector<Opstamp> finalize() &&;

 private:
  SegmentWriter(SegmentSerializer serializer, std::vector<std::unique_ptr<PostingsWriter>> postings_writers,
                std::vector<TextAnalyzer> analyzers, size_t table_capacity, FastFieldsWriter fast_fields);
  void index_field(DocId doc, Field field, std::span<const OwnedValue* const> values);
  void write_postings(const FieldNormReaders& fieldnorms, std::optional<std::span<const DocId>> old_to_new);
  void resort_store(const DocIdMapping& mapping);

  Schema schema_;
  IndexingContext context_;
  PathToUnorderedId json_path_ids_;
  std::vector<std::unique_ptr<PostingsWriter>> postings_writers_;  // by field
  SegmentSerializer serializer_;
  FastFieldsWriter fast_fields_;
  FieldNormsWriter fieldnorms_;
  kerrix_common::JsonPathWriter json_path_;
  std::vector<Opstamp> doc_opstamps_;
  std::vector<TextAnalyzer> analyzers_;  // by field
  Term term_;
  DocId max_doc_ = 0;
};

}  // namespace kerrix
