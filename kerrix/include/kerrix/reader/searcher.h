// One consistent view of a committed index: the segment readers and document stores of the
// segments live when it was made, frozen for as long as a copy is held. Queries and
// collectors run on it; it is also the BM25 statistics of its segments.
//
//   Searcher searcher = reader.searcher();
//   auto hits = searcher.search(query, TopDocs(10, 0));
//   OwnedDocument first = searcher.doc(hits.at(0).second);
//
// Copies share one immutable record. Errors are KerrixError. Thread safety: any number of
// threads may use a searcher at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kerrix/collector/collector.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment_reader.h"
#include "kerrix/query/bm25.h"
#include "kerrix/query/query.h"
#include "kerrix/reader/searcher_generation.h"
#include "kerrix/schema/stored_document.h"
#include "kerrix/store/store_reader.h"

namespace kerrix {

class Searcher final : public Bm25StatisticsProvider {
 public:
  // `generation` must hold exactly the (segment id, delete opstamp) pairs of the readers
  // (fatal otherwise). Opens one document store per reader caching `store_cache_blocks`.
  Searcher(Index index, std::vector<SegmentReader> segment_readers, TrackedGeneration generation,
           size_t store_cache_blocks);

  [[nodiscard]] const Schema& schema() const { return inner_->index.schema(); }
  [[nodiscard]] const Index& index() const { return inner_->index; }
  [[nodiscard]] const SearcherGeneration& generation() const { return *inner_->generation; }
  [[nodiscard]] const std::vector<SegmentReader>& segment_readers() const { return inner_->segment_readers; }
  // `ord` below the number of segments (fatal otherwise).
  [[nodiscard]] const SegmentReader& segment_reader(uint32_t ord) const { return inner_->segment_readers.at(ord); }

  // Alive documents over all segments.
  [[nodiscard]] uint64_t num_docs() const;
  // Documents holding the term, deleted ones included.
  [[nodiscard]] uint64_t doc_freq(const Term& term) const override;
  [[nodiscard]] uint64_t total_num_tokens(Field field) const override;
  // Documents over all segments, deleted ones included.
  [[nodiscard]] uint64_t total_num_docs() const override;

  // The stored document; decoding failures are DeserializeError.
  [[nodiscard]] OwnedDocument doc(DocAddress address) const;

  // Builds the weight once (scoring enabled), collects every segment in order on the
  // index's executor, then merges the fruits.
  template <Collector C>
  [[nodiscard]] auto search(const Query& query, const C& collector) const {
    const std::unique_ptr<Weight> weight = query.weight(EnableScoring::enabled_from_searcher(*this));
    std::vector<uint32_t> ordinals(segment_readers().size());
    for (uint32_t ord = 0; ord < ordinals.size(); ++ord) ordinals[ord] = ord;
    std::vector<typename C::Fruit> fruits = index().search_executor().map(
        [&](uint32_t ord) { return collector.collect_segment(*weight, ord, segment_reader(ord)); },
        std::move(ordinals));
    return collector.merge_fruits(std::move(fruits));
  }

 private:
  struct Inner {
    Index index;
    std::vector<SegmentReader> segment_readers;
    std::vector<StoreReader> store_readers;
    TrackedGeneration generation;
  };
  std::shared_ptr<const Inner> inner_;
};

}  // namespace kerrix
