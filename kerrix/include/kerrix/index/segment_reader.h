// The read side of one committed segment: per-field inverted indexes (built on first use and
// cached), field norms, fast fields, the stored documents and the alive documents.
//
//   SegmentReader reader = SegmentReader::open(segment);
//   std::shared_ptr<const InvertedIndexReader> content = reader.inverted_index(content_field);
//   FieldNormReader norms = reader.get_fieldnorms_reader(content_field);
//   StoreReader store = reader.get_store_reader(100);
//
// Opening reads the section tables, the column directory and the deletes file only; the
// rest stays views of the files. What the files announce is checked against `max_doc`: a
// deletes file or a field-norm section of another size gives DataCorruption naming the
// file. Errors are KerrixError. Copies are cheap and share everything, the cache included;
// a reader may be used from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kerrix/directory/composite_file.h"
#include "kerrix/fastfield/alive_bitset.h"
#include "kerrix/fastfield/fast_field_readers.h"
#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/index/inverted_index_reader.h"
#include "kerrix/index/segment.h"
#include "kerrix/store/store_reader.h"

namespace kerrix {

class SegmentReader {
 public:
  [[nodiscard]] static SegmentReader open(const Segment& segment);
  // The documents alive both in the segment and in `custom_alive` (which must cover the
  // segment's documents: a caller error otherwise).
  [[nodiscard]] static SegmentReader open_with_custom_alive_set(const Segment& segment,
                                                                std::optional<AliveBitSet> custom_alive);

  [[nodiscard]] uint32_t max_doc() const { return max_doc_; }
  [[nodiscard]] uint32_t num_docs() const { return num_docs_; }
  [[nodiscard]] uint32_t num_deleted_docs() const { return max_doc_ - num_docs_; }
  [[nodiscard]] const SegmentId& segment_id() const { return segment_id_; }
  [[nodiscard]] std::optional<Opstamp> delete_opstamp() const { return delete_opstamp_; }
  [[nodiscard]] const Schema& schema() const { return schema_; }
  // Nothing when every document is alive.
  [[nodiscard]] const AliveBitSet* alive_bitset() const { return alive_bitset_ ? &*alive_bitset_ : nullptr; }
  // False for a document at or beyond `max_doc`.
  [[nodiscard]] bool is_alive(DocId doc) const {
    return doc < max_doc_ && (!alive_bitset_ || alive_bitset_->is_alive(doc));
  }
  [[nodiscard]] const FastFieldReaders& fast_fields() const { return *fast_fields_; }
  [[nodiscard]] const FieldNormReaders& fieldnorms_readers() const { return *fieldnorm_readers_; }
  [[nodiscard]] const CompositeFile& termdict_composite() const { return *termdict_composite_; }
  [[nodiscard]] const CompositeFile& postings_composite() const { return *postings_composite_; }
  [[nodiscard]] const CompositeFile& positions_composite() const { return *positions_composite_; }

  // A document store reader over the segment's ".store" file caching `cache_num_blocks`.
  [[nodiscard]] StoreReader get_store_reader(size_t cache_num_blocks) const;
  // The field's reader, shared. A field that is not indexed (a warning each call) or has no
  // postings in the segment gives a new empty reader.
  [[nodiscard]] std::shared_ptr<const InvertedIndexReader> inverted_index(Field field) const;
  // SchemaError "Field norm not found for field \"<name>\". ..." for a field without norms.
  [[nodiscard]] FieldNormReader get_fieldnorms_reader(Field field) const;

 private:
  struct InvertedIndexCache;

  SegmentReader() = default;
  [[nodiscard]] InvertedIndexReader open_inverted_index(Field field, IndexRecordOption record_option) const;

  std::shared_ptr<InvertedIndexCache> cache_;
  uint32_t max_doc_ = 0;
  uint32_t num_docs_ = 0;
  std::shared_ptr<const CompositeFile> termdict_composite_;
  std::shared_ptr<const CompositeFile> postings_composite_;
  std::shared_ptr<const CompositeFile> positions_composite_;
  std::shared_ptr<const FastFieldReaders> fast_fields_;
  std::shared_ptr<const FieldNormReaders> fieldnorm_readers_;
  SegmentId segment_id_ = SegmentId::from_bytes({});
  std::optional<Opstamp> delete_opstamp_;
  kerrix_common::FileSlice store_file_;
  std::optional<AliveBitSet> alive_bitset_;
  Schema schema_;
  InvertedIndexFiles files_;
  std::filesystem::path fieldnorm_file_;
};

}  // namespace kerrix
