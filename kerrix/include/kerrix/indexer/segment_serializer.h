// Opens every file of a new segment for writing, holds their writers while a producer (the
// segment writer or the merger) fills them, and finishes them in a fixed order.
//
//   SegmentSerializer serializer = SegmentSerializer::for_segment(segment, /*in_merge=*/false);
//   serializer.doc_store_writer().store(document, schema);
//   auto field = serializer.inverted_index_serializer().new_field(...);
//   std::optional<FieldNormsSerializer> norms = serializer.take_fieldnorms_serializer();
//   std::move(serializer).close();
//
// Files are created in the order store (".store.temp" for a worker's segment of a sorted
// index, uncompressed in 16,000-byte blocks; ".store" otherwise), ".fast", ".fieldnorm",
// ".term", ".idx", ".pos", and finished in the order field norms (unless taken), fast
// fields, ".term"/".idx"/".pos", store. A serializer dropped without `close` leaves the
// files without footers. Errors are KerrixError (OpenWriteError, IoError). One thread.
#pragma once

#include <memory>
#include <optional>

#include "kerrix/directory/terminating_write.h"
#include "kerrix/fieldnorm/fieldnorms_writer.h"
#include "kerrix/index/segment.h"
#include "kerrix/postings/inverted_index_serializer.h"
#include "kerrix/store/store_writer.h"

namespace kerrix {

// The block size of the temporary store of a sorted segment.
inline constexpr size_t kTempStoreBlockSize = 16'000;

class SegmentSerializer {
 public:
  [[nodiscard]] static SegmentSerializer for_segment(Segment segment, bool in_merge);

  [[nodiscard]] const Segment& segment() const { return segment_; }
  [[nodiscard]] StoreWriter& doc_store_writer() { return *store_writer_; }
  [[nodiscard]] const StoreWriter& doc_store_writer() const { return *store_writer_; }
  // Puts `writer` in place of the store writer and hands back the old one, which the caller
  // must close.
  [[nodiscard]] StoreWriter replace_doc_store_writer(StoreWriter writer);
  [[nodiscard]] InvertedIndexSerializer& inverted_index_serializer() { return *inverted_index_; }
  [[nodiscard]] WritePtr& fast_field_output() { return fast_field_output_; }
  // The field-norm serializer on the first call, nothing afterwards; its taker closes it.
  [[nodiscard]] std::optional<FieldNormsSerializer> take_fieldnorms_serializer();

  // Finishes every file still held; the first failure ends it (IoError) and leaves the
  // later files unfinished.
  void close() &&;

 private:
  SegmentSerializer(Segment segment, StoreWriter store_writer, WritePtr fast_field_output,
                    FieldNormsSerializer fieldnorms, std::unique_ptr<InvertedIndexSerializer> inverted_index);

  Segment segment_;
  std::optional<StoreWriter> store_writer_;  // always set; optional only to allow replacing it
  WritePtr fast_field_output_;
  std::optional<FieldNormsSerializer> fieldnorms_;
  // Field serializers point into it: kept at a fixed address.
  std::unique_ptr<InvertedIndexSerializer> inverted_index_;
};

}  // namespace kerrix
