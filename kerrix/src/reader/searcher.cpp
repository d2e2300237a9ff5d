/*
 * Bundles the segment readers of one index state with their document stores and generation in a
 * shared, immutable block. The statistics are sums over the segments, and documents are fetched by
 * segment position and local id.
 */
#include "kerrix/reader/searcher.h"

#include "kerrix_common/fatal.h"

namespace kerrix {

Searcher::Searcher(Index index, std::vector<SegmentReader> segment_readers, TrackedGeneration generation,
                   size_t store_cache_blocks) {
  // The generation's segments and delete stamps must be those of the readers given, or the process
  // is stopped.
  if (SearcherGeneration::from_segment_readers(segment_readers, generation->generation_id).segments !=
      generation->segments) {
    kerrix_common::fatal("Set of segments referenced by this Searcher and its SearcherGeneration must match");
  }
  std::vector<StoreReader> store_readers;
  store_readers.reserve(segment_readers.size());
  // Must run before the readers are moved below. The same order is kept, so one segment position
  // serves both lists.
  for (const SegmentReader& reader : segment_readers) store_readers.push_back(reader.get_store_reader(store_cache_blocks));
  inner_ = std::make_shared<const Inner>(
      Inner{std::move(index), std::move(segment_readers), std::move(store_readers), std::move(generation)});
}

uint64_t Searcher::num_docs() const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.num_docs();
  return total;
}

uint64_t Searcher::doc_freq(const Term& term) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.inverted_index(term.field())->doc_freq(term);
  return total;
}

uint64_t Searcher::total_num_tokens(Field field) const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.inverted_index(field)->total_num_tokens();
  return total;
}

// Sums max_doc, unlike num_docs(), so it follows the size of the id space of each segment.
uint64_t Searcher::total_num_docs() const {
  uint64_t total = 0;
  for (const SegmentReader& reader : segment_readers()) total += reader.max_doc();
  return total;
}

OwnedDocument Searcher::doc(DocAddress address) const {
  if (address.segment_ord >= inner_->store_readers.size()) {
    kerrix_common::fatal("document address beyond the searcher's segments");
  }
  const kerrix_common::OwnedBytes bytes = inner_->store_readers[address.segment_ord].get_document_bytes(address.doc_id);
  return deserialize_document(bytes.as_slice());
}

}  // namespace kerrix
