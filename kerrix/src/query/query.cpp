/*
 * Runs prepared queries over the documents of segments. Query builds a Weight and tells it through
 * EnableScoring whether scores are wanted. The Weight makes a new Scorer for each call on a
 * segment, and the loops here follow it from its current document to TERMINATED.
 */
#include "kerrix/query/query.h"

#include <fmt/format.h>

#include <array>

#include "kerrix/reader/searcher.h"

namespace kerrix {

KerrixError does_not_match(DocId doc) { return KerrixError::invalid_argument(fmt::format("Document #({}) does not match", doc)); }

EnableScoring EnableScoring::enabled_from_searcher(const Searcher& searcher) {
  return EnableScoring(&searcher.schema(), &searcher, &searcher);
}

// The second pointer stays set, so the searcher remains reachable; the null third one is all that
// differs from the enabled form.
EnableScoring EnableScoring::disabled_from_searcher(const Searcher& searcher) {
  return EnableScoring(&searcher.schema(), &searcher, nullptr);
}

uint32_t Weight::count(const SegmentReader& reader) const {
  const std::unique_ptr<Scorer> matches = scorer(reader, 1.0f);
  if (const AliveBitSet* alive = reader.alive_bitset()) return matches->count(*alive);
  return matches->count_including_deleted();
}

void Weight::for_each(const SegmentReader& reader, const DocCallback& callback) const {
  const std::unique_ptr<Scorer> matches = scorer(reader, 1.0f);
  for (DocId doc = matches->doc(); doc != TERMINATED; doc = matches->advance()) callback(doc, matches->score());
}

void Weight::for_each_no_score(const SegmentReader& reader, const DocBatchCallback& callback) const {
  const std::unique_ptr<Scorer> matches = scorer(reader, 1.0f);
  std::array<DocId, DOC_BUFFER_LEN> buffer{};
  size_t filled = DOC_BUFFER_LEN;
  // A batch shorter than the buffer ends the loop, so the last call carries an empty span when
  // there are no matches or an exact multiple of DOC_BUFFER_LEN. The buffer is reused: a span
  // holds good only during its call.
  while (filled == DOC_BUFFER_LEN) {
    filled = matches->fill_buffer(buffer);
    callback(std::span<const DocId>(buffer.data(), filled));
  }
}

void Weight::for_each_pruning(Score threshold, const SegmentReader& reader, const PruningCallback& callback) const {
  const std::unique_ptr<Scorer> matches = scorer(reader, 1.0f);
  for (DocId doc = matches->doc(); doc != TERMINATED; doc = matches->advance()) {
    const Score score = matches->score();
    // The comparison is strict and the callback returns the next threshold: from 1.0, a score of
    // 1.0 is skipped; if the callback for 2.5 returns 2.5, a later 2.0 is skipped too.
    if (score > threshold) threshold = callback(doc, score);
  }
}

Explanation Query::explain(const Searcher& searcher, DocAddress address) const {
  const std::unique_ptr<Weight> prepared = weight(EnableScoring::enabled_from_searcher(searcher));
  return prepared->explain(searcher.segment_reader(address.segment_ord), address.doc_id);
}

uint64_t Query::count(const Searcher& searcher) const {
  const std::unique_ptr<Weight> prepared = weight(EnableScoring::disabled_from_searcher(searcher));
  uint64_t total = 0;
  for (const SegmentReader& reader : searcher.segment_readers()) total += prepared->count(reader);
  return total;
}

void Query::query_terms(const std::function<void(const Term&, bool)>& /*visitor*/) const {}

}  // namespace kerrix
