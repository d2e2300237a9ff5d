// Documents in which the terms of one field occur at the given relative positions, exactly
// or within a slop, scored with BM25 over all the terms using the number of phrase
// occurrences as the term frequency.
//
//   PhraseQuery query = PhraseQuery::new_with_offset_and_slop({{0, term_a}, {1, term_b}}, 0);   // "a b"
//   PhraseQuery near = PhraseQuery::new_with_offset_and_slop({{0, term_a}, {1, term_b}}, 2);    // "a b"~2
//
// The field must index positions. Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kerrix/fieldnorm/fieldnorm_reader.h"
#include "kerrix/query/phrase_query/phrase_scorer.h"
#include "kerrix/query/query.h"

namespace kerrix {

// (position offset, term) pairs of a phrase.
using PhraseTerms = std::vector<std::pair<uint32_t, Term>>;

class PhraseQuery final : public Query {
 public:
  // Two or more terms of one field (fatal otherwise), sorted by offset (stable).
  [[nodiscard]] static PhraseQuery new_with_offset_and_slop(PhraseTerms terms, uint32_t slop);

  [[nodiscard]] Field field() const { return field_; }
  [[nodiscard]] uint32_t slop() const { return slop_; }
  // The terms in offset order, without offsets.
  [[nodiscard]] std::vector<Term> phrase_terms() const;
  [[nodiscard]] const PhraseTerms& phrase_terms_with_offsets() const { return phrase_terms_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<PhraseQuery>(*this); }
  // PhraseQuery { field: 1, phrase_terms: [(0, Term(...)), ...], slop: 0 }
  [[nodiscard]] std::string debug_format() const override;
  // A PhraseWeight. Throws KerrixError SchemaError "Applied phrase query on field \"path\",
  // which does not have positions indexed" for a field without positions, and the
  // statistics' errors when scoring.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  // Every term, positions needed.
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override;

 private:
  PhraseQuery(Field field, PhraseTerms terms, uint32_t slop)
      : field_(field), phrase_terms_(std::move(terms)), slop_(slop) {}

  Field field_;
  PhraseTerms phrase_terms_;
  uint32_t slop_;
};

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(PhraseTerms terms, std::optional<Bm25Weight> bm25, uint32_t slop)
      : phrase_terms_(std::move(terms)), bm25_(std::move(bm25)), slop_(slop) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "Phrase Scorer" with the BM25 explanation of the phrase count.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

  // Nothing when a term is missing from the segment.
  [[nodiscard]] std::unique_ptr<PhraseScorer> build_phrase_scorer(const SegmentReader& reader, Score boost) const;

 private:
  PhraseTerms phrase_terms_;
  std::optional<Bm25Weight> bm25_;
  uint32_t slop_;
};

// The phrase fields' check: SchemaError unless the field is a text or JSON field whose
// postings keep positions.
void check_positions_indexed(const Schema& schema, Field field);
// The field's norms when scoring and the segment has them, else every document's length 1.
[[nodiscard]] FieldNormReader phrase_fieldnorms(const SegmentReader& reader, Field field, bool scoring);
// The postings with positions of each term in offset order; none when one is missing.
[[nodiscard]] std::optional<std::vector<std::pair<uint32_t, SegmentPostings>>> open_phrase_postings(
    const SegmentReader& reader, const PhraseTerms& terms);

}  // namespace kerrix
