/*
 * Runs an automaton over the term dictionary of a field and gathers the docs of the accepted terms
 * in one bit set, so a doc with several matching terms appears once. The scorer then iterates that
 * set, with the boost as its constant score.
 */
#include "kerrix/query/automaton_weight.h"

#include "kerrix/index/segment_reader.h"
#include "kerrix/query/bitset_doc_set.h"
#include "kerrix/query/range_query/range_query.h"
#include "kerrix/query/term_docs_bit_set.h"
#include "kerrix/termdict/term_streamer.h"

namespace kerrix {

std::unique_ptr<Scorer> AutomatonWeight::scorer(const SegmentReader& reader, Score boost) const {
  kerrix_common::BitSet docs = kerrix_common::BitSet::new_empty(reader.max_doc());
  const std::shared_ptr<const InvertedIndexReader> index = reader.inverted_index(field_);
  TermStreamerBuilder walk = index->terms().range().with_automaton(*automaton_);
  if (json_path_) {
    // Bounds the walk to terms that start with the JSON path. If the prefix has no upper bound,
    // only the lower one applies.
    walk.ge(*json_path_);
    if (const std::optional<std::string> end = prefix_upper_bound(*json_path_)) walk.lt(*end);
  }
  TermStreamer terms = convert_errors([&] { return walk.into_stream(); });
  while (convert_errors([&] { return terms.advance(); })) insert_term_docs(*index, terms.value(), docs);
  return std::make_unique<ConstScorer<BitSetDocSet>>(BitSetDocSet(std::move(docs)), boost);
}

Explanation AutomatonWeight::explain(const SegmentReader& reader, DocId doc) const {
  // Repeats the whole dictionary walk to test a single doc.
  const std::unique_ptr<Scorer> matches = scorer(reader, 1.0f);
  if (matches->seek(doc) != doc) throw KerrixError::invalid_argument("Document does not exist");
  return Explanation("AutomatonScorer", 1.0f);
}

}  // namespace kerrix
