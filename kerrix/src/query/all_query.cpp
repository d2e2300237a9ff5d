/*
 * Supplies two trivial queries: one matches each doc id below max_doc, the other matches nothing,
 * and explaining a doc that does not match throws.
 */
#include "kerrix/query/all_query.h"

#include <numeric>

#include "kerrix/index/segment_reader.h"

namespace kerrix {

std::unique_ptr<Weight> AllQuery::weight(EnableScoring /*scoring*/) const { return std::make_unique<AllWeight>(); }

std::unique_ptr<Scorer> AllWeight::scorer(const SegmentReader& reader, Score boost) const {
  return std::make_unique<AllScorer>(reader.max_doc(), boost);
}

Explanation AllWeight::explain(const SegmentReader& reader, DocId doc) const {
  if (doc >= reader.max_doc()) throw does_not_match(doc);
  return Explanation("AllQuery", 1.0f);
}

DocId AllScorer::advance() {
  // TERMINATED is tested first so that a finished scorer stays finished.
  if (doc_ != TERMINATED && doc_ + 1 < max_doc_) return ++doc_;
  return doc_ = TERMINATED;
}

size_t AllScorer::fill_buffer(std::span<DocId, DOC_BUFFER_LEN> buffer) {
  if (doc_ == TERMINATED) return 0;
  // Strictly less, so doc_ is still a valid doc after the jump. With exactly DOC_BUFFER_LEN docs
  // left, the base version takes over and ends on TERMINATED.
  if (doc_ + DOC_BUFFER_LEN < max_doc_) {
    std::iota(buffer.begin(), buffer.end(), doc_);
    doc_ += DOC_BUFFER_LEN;
    return DOC_BUFFER_LEN;
  }
  return DocSet::fill_buffer(buffer);
}

uint32_t AllScorer::count_including_deleted() {
  // The current doc counts too: at doc 3 of 10, 7 remain.
  const uint32_t remaining = doc_ == TERMINATED ? 0 : max_doc_ - doc_;
  doc_ = TERMINATED;
  return remaining;
}

std::unique_ptr<Weight> EmptyQuery::weight(EnableScoring /*scoring*/) const { return std::make_unique<EmptyWeight>(); }

std::unique_ptr<Scorer> EmptyWeight::scorer(const SegmentReader& /*reader*/, Score /*boost*/) const {
  return std::make_unique<EmptyScorer>();
}

Explanation EmptyWeight::explain(const SegmentReader& /*reader*/, DocId doc) const { throw does_not_match(doc); }

}  // namespace kerrix
