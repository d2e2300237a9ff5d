/*
 * Opens the output files of one new segment and bundles their writers into one object.
 * `for_segment` builds it, the accessors let a caller swap or take individual writers, and `close`
 * finishes what is left and uses the object up.
 */
#include "kerrix/indexer/segment_serializer.h"

#include "kerrix/kerrix_error.h"

namespace kerrix {

SegmentSerializer::SegmentSerializer(Segment segment, StoreWriter store_writer, WritePtr fast_field_output,
                                     FieldNormsSerializer fieldnorms,
                                     std::unique_ptr<InvertedIndexSerializer> inverted_index)
    : segment_(std::move(segment)),
      fast_field_output_(std::move(fast_field_output)),
      fieldnorms_(std::move(fieldnorms)),
      inverted_index_(std::move(inverted_index)) {
  store_writer_.emplace(std::move(store_writer));
}

SegmentSerializer SegmentSerializer::for_segment(Segment segment, bool in_merge) {
  const IndexSettings& settings = segment.index().settings();
  // A sorted index first writes its documents to a temporary store, uncompressed and with its own
  // block size. A merge writes the final store directly even when sorting is set, as does an index
  // without a sort field; both use the configured compression and block size.
  const bool temp_store = settings.sort_by_field.has_value() && !in_merge;
  WritePtr store_file = segment.open_write(temp_store ? SegmentComponent::TempStore : SegmentComponent::Store);
  StoreWriter store_writer = convert_errors([&] {
    return temp_store ? StoreWriter::create(std::move(store_file), Compressor::None, kTempStoreBlockSize,
                                            settings.docstore_compress_dedicated_thread)
                      : StoreWriter::create(std::move(store_file), settings.docstore_compression,
                                            settings.docstore_blocksize, settings.docstore_compress_dedicated_thread);
  });
  WritePtr fast_field_output = segment.open_write(SegmentComponent::FastFields);
  FieldNormsSerializer fieldnorms(segment.open_write(SegmentComponent::FieldNorms));
  WritePtr terms = segment.open_write(SegmentComponent::Terms);
  WritePtr postings = segment.open_write(SegmentComponent::Postings);
  WritePtr positions = segment.open_write(SegmentComponent::Positions);
  auto inverted_index = std::make_unique<InvertedIndexSerializer>(segment.schema(), std::move(terms),
                                                                  std::move(postings), std::move(positions));
  return SegmentSerializer(std::move(segment), std::move(store_writer), std::move(fast_field_output),
                           std::move(fieldnorms), std::move(inverted_index));
}

// The old writer is handed back unclosed and now belongs to the caller; `close` will reach only
// the new one.
StoreWriter SegmentSerializer::replace_doc_store_writer(StoreWriter writer) {
  StoreWriter old = std::move(*store_writer_);
  store_writer_.reset();
  store_writer_.emplace(std::move(writer));
  return old;
}

std::optional<FieldNormsSerializer> SegmentSerializer::take_fieldnorms_serializer() {
  std::optional<FieldNormsSerializer> taken = std::move(fieldnorms_);
  // Moving from an optional leaves it engaged with a moved-from value. The reset makes `close`
  // skip it and makes a second call return nullopt.
  fieldnorms_.reset();
  return taken;
}

void SegmentSerializer::close() && {
  convert_errors([&] {
    // Empty when `take_fieldnorms_serializer` was called; whoever took the serializer then has to
    // close it.
    if (fieldnorms_) std::move(*fieldnorms_).close();
    fast_field_output_.terminate();
    std::move(*inverted_index_).close();
    std::move(*store_writer_).close();
  });
}

}  // namespace kerrix
