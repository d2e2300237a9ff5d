/*
 * Matches documents in which a phrase is directly followed, at the given offsets, by a term that
 * starts with a prefix. The query hands its terms to a weight, and the weight builds one scorer
 * per segment by opening the postings of the phrase terms and of the dictionary terms found under
 * the prefix. The scorer walks the documents of the phrase part and keeps those where a phrase
 * position coincides with a position of one of the expanded terms. For that test the positions of
 * both sides are shifted beforehand so that a full match lands on the same number. A query that
 * has only the prefix becomes a range query over the term dictionary instead.
 */
#include "kerrix/query/phrase_prefix_query/phrase_prefix_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix/index/segment_reader.h"
#include "kerrix/query/all_query.h"
#include "kerrix/query/range_query/range_query.h"
#include "kerrix/termdict/term_streamer.h"
#include "kerrix_common/fatal.h"

namespace kerrix {

namespace {

constexpr size_t kInitialPositions = 100;

}  // namespace

// Sorts the terms by offset and takes the last one as the prefix, so the argument order matters
// only between equal offsets, where the stable sort lets the later one win. For example, offsets
// 2, 0, 1 give phrase terms at 0 and 1 and the prefix at 2. A single term leaves the phrase list
// empty, a case that weight() handles apart.
PhrasePrefixQuery PhrasePrefixQuery::new_with_offset(PhraseTerms terms) {
  if (terms.empty()) kerrix_common::fatal("A phrase prefix query is required to have at least one term.");
  std::stable_sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const Field field = terms.front().second.field();
  for (const auto& [offset, term] : terms) {
    if (term.field() != field) kerrix_common::fatal("All terms from a phrase query must belong to the same field");
  }
  std::pair<uint32_t, Term> prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

std::vector<Term> PhrasePrefixQuery::phrase_terms() const {
  std::vector<Term> terms;
  for (const auto& [offset, term] : phrase_terms_) terms.push_back(term);
  return terms;
}

std::string PhrasePrefixQuery::debug_format() const {
  std::string terms;
  for (const auto& [offset, term] : phrase_terms_) {
    terms += fmt::format("{}({}, {})", terms.empty() ? "" : ", ", offset, term.debug_string());
  }
  return fmt::format("PhrasePrefixQuery {{ field: {}, phrase_terms: [{}], prefix: ({}, {}), max_expansions: {} }}",
                     field_.id, terms, prefix_.first, prefix_.second.debug_string(), expansion_limit_);
}

// Chooses between two plans: a range over the dictionary when there is only a prefix, and a
// positional weight otherwise. The position check comes after the first branch because the range
// plan reads no positions.
std::unique_ptr<Weight> PhrasePrefixQuery::weight(EnableScoring scoring) const {
  if (phrase_terms_.empty()) {
    const Term& prefix = prefix_.second;
    // The range runs from the prefix itself, included, to the upper bound, excluded. When there is
    // no such bound the range stays open at the top.
    const std::optional<std::string> end = prefix_upper_bound(prefix.value_bytes());
    const RangeQuery range(scoring.schema().get_field_entry(field_).name, prefix.value_type(),
                           Bound<std::string>::included(std::string(prefix.value_bytes())),
                           end ? Bound<std::string>::excluded(*end) : Bound<std::string>::unbounded(), expansion_limit_);
    return range.weight(scoring);
  }
  check_positions_indexed(scoring.schema(), field_);
  std::optional<Bm25Weight> bm25;
  if (scoring.is_scoring_enabled()) {
    // The statistics cover the complete phrase terms only; the prefix and its expansions add
    // nothing to the BM25 weight.
    const std::vector<Term> terms = phrase_terms();
    bm25 = Bm25Weight::for_terms(*scoring.statistics(), terms);
  }
  return std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(bm25), expansion_limit_);
}

// The visitor sees the complete terms only. The prefix is not passed on, so a query that is just a
// prefix reports nothing.
void PhrasePrefixQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const {
  for (const auto& [offset, term] : phrase_terms_) visitor(term, true);
}

// Returns null when a phrase term does not occur in the segment, which callers must turn into "no
// match". A prefix without expansions still gives a scorer, but one that finds no document, since
// prefix_matches() then counts zero.
std::unique_ptr<PhrasePrefixScorer> PhrasePrefixWeight::build_prefix_scorer(const SegmentReader& reader,
                                                                             Score boost) const {
  std::optional<Bm25Weight> bm25;
  if (bm25_) bm25 = bm25_->boost_by(boost);
  FieldNormReader fieldnorms = phrase_fieldnorms(reader, phrase_terms_.front().second.field(), bm25.has_value());
  std::optional<std::vector<std::pair<uint32_t, SegmentPostings>>> postings = open_phrase_postings(reader, phrase_terms_);
  if (!postings) return nullptr;

  const Term& prefix = prefix_.second;
  const std::shared_ptr<const InvertedIndexReader> index = reader.inverted_index(prefix.field());
  TermStreamerBuilder expansion = index->terms().range();
  expansion.ge(prefix.value_bytes());
  if (const std::optional<std::string> end = prefix_upper_bound(prefix.value_bytes())) expansion.lt(*end);
  TermStreamer terms = convert_errors([&] { return expansion.into_stream(); });
  std::vector<SegmentPostings> suffixes;
  // The size is tested before the stream is advanced, so at most expansion_limit_ postings lists
  // are opened. Terms that the stream would yield after that are ignored, and a document that
  // holds only one of those does not match.
  while (suffixes.size() < expansion_limit_ && convert_errors([&] { return terms.advance(); })) {
    suffixes.push_back(convert_errors(
        [&] { return index->read_postings_from_terminfo(terms.value(), IndexRecordOption::WithFreqsAndPositions); }));
  }

  // An exact phrase shows at the prefix's position: the last phrase term's position plus
  // the distance between the two offsets.
  const uint32_t largest = phrase_terms_.back().first;
  // For terms ordered by new_with_offset the prefix offset is at least as large as the last phrase
  // offset, so suffix_offset is 0 and only the phrase side moves. With offsets 0 and 1 and the
  // prefix at 2, phrase_shift is 1, and PhraseScorer shifts the terms by 2 and 1. Occurrences at
  // 4, 5 and 6 then all show as 6. The comparisons before the subtractions keep the unsigned
  // values from wrapping.
  const uint32_t prefix_offset = prefix_.first;
  const uint32_t suffix_offset = largest >= prefix_offset ? largest - prefix_offset : 0;
  const uint32_t phrase_shift = prefix_offset >= largest ? prefix_offset - largest : 0;
  PhrasePrefixScorer::PhrasePart part;
  // PhraseScorer needs at least two terms, so a lone phrase term keeps its bare postings with the
  // shift that takes it to the prefix's position. With the term at offset 0 and the prefix at 1
  // the shift is 1.
  if (postings->size() == 1) {
    std::vector<uint32_t> positions;
    positions.reserve(kInitialPositions);
    part = PhrasePrefixScorer::SingleTerm{std::move(postings->front().second),
                                          prefix_offset - postings->front().first, std::move(positions)};
  } else {
    // The slop must be 0 here, because take_exact_phrase_positions() intersects position lists and
    // has no notion of slop.
    part = std::make_unique<PhraseScorer>(std::move(*postings), std::move(bm25), std::move(fieldnorms), 0, phrase_shift);
  }
  return std::make_unique<PhrasePrefixScorer>(std::move(part), std::move(suffixes), suffix_offset);
}

std::unique_ptr<Scorer> PhrasePrefixWeight::scorer(const SegmentReader& reader, Score boost) const {
  std::unique_ptr<PhrasePrefixScorer> scorer = build_prefix_scorer(reader, boost);
  if (!scorer) return std::make_unique<EmptyScorer>();
  return scorer;
}

// Builds a fresh scorer with a neutral boost and seeks it to the document; landing elsewhere means
// the document does not match.
Explanation PhrasePrefixWeight::explain(const SegmentReader& reader, DocId doc) const {
  const std::unique_ptr<PhrasePrefixScorer> scorer = build_prefix_scorer(reader, 1.0f);
  if (!scorer || scorer->seek(doc) != doc) throw does_not_match(doc);
  const uint8_t fieldnorm_id =
      phrase_fieldnorms(reader, phrase_terms_.front().second.field(), bm25_.has_value()).fieldnorm_id(doc);
  Explanation explanation("Phrase Prefix Scorer", scorer->score());
  // The BM25 detail needs a phrase count, which only a PhraseScorer has, so with a single phrase
  // term the explanation carries just the score.
  if (bm25_ && scorer->phrase_scorer() != nullptr) {
    explanation.add_detail(bm25_->explain(fieldnorm_id, scorer->phrase_scorer()->phrase_count()));
  }
  return explanation;
}

PhrasePrefixScorer::PhrasePrefixScorer(PhrasePart phrase_part, std::vector<SegmentPostings> suffixes,
                                       uint32_t suffix_offset)
    : phrase_part_(std::move(phrase_part)), suffixes_(std::move(suffixes)), suffix_offset_(suffix_offset) {
  // Leaves the scorer on its first matching document or at the end, so doc() is valid right after
  // construction. At the end, only the single-term case checks for corruption here, since
  // PhraseScorer has already done so for its own lists.
  suffix_positions_.reserve(kInitialPositions);
  if (doc() != TERMINATED) {
    if (!prefix_matches()) advance();
  } else if (const auto* single = std::get_if<SingleTerm>(&phrase_part_)) {
    check_postings_intact(single->postings);
  }
}

DocId PhrasePrefixScorer::doc() const {
  if (const auto* single = std::get_if<SingleTerm>(&phrase_part_)) return single->postings.doc();
  return std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->doc();
}

uint32_t PhrasePrefixScorer::size_hint() const {
  if (const auto* single = std::get_if<SingleTerm>(&phrase_part_)) return single->postings.size_hint();
  return std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->size_hint();
}

const PhraseScorer* PhrasePrefixScorer::phrase_scorer() const {
  const auto* phrase = std::get_if<std::unique_ptr<PhraseScorer>>(&phrase_part_);
  return phrase ? phrase->get() : nullptr;
}

// With a single phrase term the score is a constant 1 on a matching document, whose positions were
// read by prefix_matches(). With more terms it is the score of the phrase alone.
Score PhrasePrefixScorer::score() {
  if (auto* single = std::get_if<SingleTerm>(&phrase_part_)) return single->positions.empty() ? 0.0f : 1.0f;
  return std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->score();
}

// Returns the shifted positions of the phrase part on the current document. For a single term they
// are read on first use and kept until advance() or seek() clears them; for a PhraseScorer a
// repeated call intersects the same lists again and gives the same result.
std::vector<uint32_t>& PhrasePrefixScorer::phrase_positions() {
  if (auto* single = std::get_if<SingleTerm>(&phrase_part_)) {
    if (single->positions.empty()) {
      single->postings.positions_with_offset(single->offset, single->positions);
      check_postings_intact(single->postings);
    }
    return single->positions;
  }
  return std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->take_exact_phrase_positions();
}

// Tests the current document against the expanded terms and adds up the common positions in
// phrase_count_. It does not stop at the first hit, so the count covers all the expansions.
bool PhrasePrefixScorer::prefix_matches() {
  const DocId current = doc();
  const std::vector<uint32_t>& phrase = phrase_positions();
  uint32_t count = 0;
  for (SegmentPostings& suffix : suffixes_) {
    // A suffix list that is already past the current document cannot contain it and must not be
    // asked to seek backwards. It stays where it is until the phrase part catches up.
    if (suffix.doc() > current) continue;
    const bool on_current = suffix.seek(current) == current;
    // Checked before the result of the seek is used, so that a damaged list raises an error and
    // does not pass for a missing document.
    check_postings_intact(suffix);
    if (!on_current) continue;
    suffix.positions_with_offset(suffix_offset_, suffix_positions_);
    check_postings_intact(suffix);
    if (!phrase.empty()) count += count_common(phrase, suffix_positions_);
  }
  phrase_count_ = count;
  return count > 0;
}

DocId PhrasePrefixScorer::advance() {
  for (;;) {
    DocId candidate = TERMINATED;
    if (auto* single = std::get_if<SingleTerm>(&phrase_part_)) {
      // An empty list is the signal for phrase_positions() to read again. Without the clearing,
      // positions of the previous document would be compared with those of the new one.
      single->positions.clear();
      candidate = single->postings.advance();
      if (candidate == TERMINATED) check_postings_intact(single->postings);
    } else {
      candidate = std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->advance();
    }
    if (candidate == TERMINATED || prefix_matches()) return candidate;
  }
}

// Goes to the first phrase document at or after the target, and if the prefix fails there,
// advance() searches on from that document.
DocId PhrasePrefixScorer::seek(DocId target) {
  DocId candidate = TERMINATED;
  if (auto* single = std::get_if<SingleTerm>(&phrase_part_)) {
    single->positions.clear();
    candidate = single->postings.seek(target);
    if (candidate == TERMINATED) check_postings_intact(single->postings);
  } else {
    candidate = std::get<std::unique_ptr<PhraseScorer>>(phrase_part_)->seek(target);
  }
  if (candidate == TERMINATED || prefix_matches()) return candidate;
  return advance();
}

}  // namespace kerrix
