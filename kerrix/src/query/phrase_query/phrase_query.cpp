/*
 * Finds documents that contain several terms at given relative offsets, exactly or within a slop.
 * The query validates and orders its terms, its weight adds optional BM25 statistics, and the
 * weight opens the postings in a segment and passes them to a PhraseScorer, which does the
 * position matching. The free functions at the top check the schema, pick the field norms and open
 * the postings; the phrase prefix query relies on them too.
 */
#include "kerrix/query/phrase_query/phrase_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix/index/segment_reader.h"
#include "kerrix/query/all_query.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

// Throws a schema error unless the field is text or JSON and was indexed with frequencies and
// positions, because the scorers compare positions and could not work from document ids alone.
void check_positions_indexed(const Schema& schema, Field field) {
  const FieldEntry& entry = schema.get_field_entry(field);
  const FieldKind kind = entry.field_type.kind();
  const bool text_like = kind == FieldKind::Text || kind == FieldKind::JsonObject;
  if (!text_like || entry.field_type.index_record_option() != IndexRecordOption::WithFreqsAndPositions) {
    throw KerrixError::schema_error(fmt::format("Applied phrase query on field {}, which does not have positions indexed",
                                                kerrix_common::quoted(entry.name)));
  }
}

// Gives the real norms only when scoring needs them and the field has them. Otherwise a constant
// reader with the value 1 stands in, so callers can ask for a norm without testing whether there
// is one.
FieldNormReader phrase_fieldnorms(const SegmentReader& reader, Field field, bool scoring) {
  if (scoring) {
    if (std::optional<FieldNormReader> norms = reader.fieldnorms_readers().get_field(field)) return *norms;
  }
  return FieldNormReader::constant(reader.max_doc(), 1);
}

// Opens one postings list per term, in the order of the terms, and pairs it with the term's
// offset. A single term missing from the segment's dictionary gives nullopt, since no document
// there can then hold the whole phrase.
std::optional<std::vector<std::pair<uint32_t, SegmentPostings>>> open_phrase_postings(const SegmentReader& reader,
                                                                                      const PhraseTerms& terms) {
  std::vector<std::pair<uint32_t, SegmentPostings>> postings;
  postings.reserve(terms.size());
  for (const auto& [offset, term] : terms) {
    const std::shared_ptr<const InvertedIndexReader> index = reader.inverted_index(term.field());
    const std::optional<TermInfo> info = index->get_term_info(term);
    if (!info) return std::nullopt;
    postings.emplace_back(offset, convert_errors([&] {
                            return index->read_postings_from_terminfo(*info, IndexRecordOption::WithFreqsAndPositions);
                          }));
  }
  return postings;
}

// At least two terms are needed because PhraseScorer intersects a left and a right list. Sorting
// by offset makes the stored order independent of the order given, except between equal offsets,
// which keep theirs.
PhraseQuery PhraseQuery::new_with_offset_and_slop(PhraseTerms terms, uint32_t slop) {
  if (terms.size() <= 1) kerrix_common::fatal("A phrase query is required to have strictly more than one term.");
  std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const Field field = terms.front().second.field();
  for (const auto& [offset, term] : terms) {
    if (term.field() != field) kerrix_common::fatal("All terms from a phrase query must belong to the same field");
  }
  return PhraseQuery(field, std::move(terms), slop);
}

std::vector<Term> PhraseQuery::phrase_terms() const {
  std::vector<Term> terms;
  for (const auto& [offset, term] : phrase_terms_) terms.push_back(term);
  return terms;
}

std::string PhraseQuery::debug_format() const {
  std::string terms;
  for (const auto& [offset, term] : phrase_terms_) {
    terms += fmt::format("{}({}, {})", terms.empty() ? "" : ", ", offset, term.debug_string());
  }
  return fmt::format("PhraseQuery {{ field: {}, phrase_terms: [{}], slop: {} }}", field_.id, terms, slop_);
}

// Without scoring the BM25 weight stays empty, and PhraseScorer takes that as leave to stop at the
// first occurrence in a document and to score it 1.
std::unique_ptr<Weight> PhraseQuery::weight(EnableScoring scoring) const {
  check_positions_indexed(scoring.schema(), field_);
  std::optional<Bm25Weight> bm25;
  if (scoring.is_scoring_enabled()) {
    const std::vector<Term> terms = phrase_terms();
    bm25 = Bm25Weight::for_terms(*scoring.statistics(), terms);
  }
  return std::make_unique<PhraseWeight>(phrase_terms_, std::move(bm25), slop_);
}

void PhraseQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const {
  for (const auto& [offset, term] : phrase_terms_) visitor(term, true);
}

// Returns null when a term is absent from the segment. The extra offset is 0 because no further
// term has to be lined up behind the phrase.
std::unique_ptr<PhraseScorer> PhraseWeight::build_phrase_scorer(const SegmentReader& reader, Score boost) const {
  std::optional<Bm25Weight> bm25;
  // The boost goes into a copy, so the weight itself stays unboosted and can serve other segments.
  if (bm25_) bm25 = bm25_->boost_by(boost);
  FieldNormReader fieldnorms = phrase_fieldnorms(reader, phrase_terms_.front().second.field(), bm25.has_value());
  std::optional<std::vector<std::pair<uint32_t, SegmentPostings>>> postings = open_phrase_postings(reader, phrase_terms_);
  if (!postings) return nullptr;
  return std::make_unique<PhraseScorer>(std::move(*postings), std::move(bm25), std::move(fieldnorms), slop_, 0);
}

// Turns the null of build_phrase_scorer() into an empty scorer, so callers get a usable object for
// a segment without matches.
std::unique_ptr<Scorer> PhraseWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::unique_ptr<PhraseScorer> phrase = build_phrase_scorer(reader, boost);
  if (!phrase) return std::make_unique<EmptyScorer>();
  return phrase;
}

// Seeks a fresh, unboosted scorer to the document and throws if it lands elsewhere. The field norm
// is looked up again because the scorer keeps its own reader to itself.
Explanation PhraseWeight::explain(const SegmentReader& reader, DocId doc) const {
  const std::unique_ptr<PhraseScorer> phrase = build_phrase_scorer(reader, 1.0f);
  if (!phrase || phrase->seek(doc) != doc) throw does_not_match(doc);
  const uint8_t fieldnorm_id =
      phrase_fieldnorms(reader, phrase_terms_.front().second.field(), bm25_.has_value()).fieldnorm_id(doc);
  Explanation explanation("Phrase Scorer", phrase->score());
  if (bm25_) explanation.add_detail(bm25_->explain(fieldnorm_id, phrase->phrase_count()));
  return explanation;
}

}  // namespace kerrix
