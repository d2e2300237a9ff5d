// A phrase whose last term is a prefix: documents in which the phrase terms occur in order
// and are followed, at the prefix's position, by a term of the field starting with the
// prefix. Per segment the prefix expands to at most `expansion_limit` (50) terms in
// dictionary order. A prefix alone is a term range query limited to that many terms.
//
//   PhrasePrefixQuery query = PhrasePrefixQuery::new_with_offset({{0, term_a}, {1, term_b}, {2, prefix_c}});
//
// Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kerrix/query/phrase_query/phrase_query.h"
#include "kerrix/query/query.h"

namespace kerrix {

inline constexpr uint32_t kDefaultExpansionLimit = 50;

class PhrasePrefixQuery final : public Query {
 public:
  // One or more terms of one field (fatal otherwise); after sorting by offset (stable) the
  // last one is the prefix.
  [[nodiscard]] static PhrasePrefixQuery new_with_offset(PhraseTerms terms);

  [[nodiscard]] Field field() const { return field_; }
  // The phrase terms without offsets, the prefix excluded.
  [[nodiscard]] std::vector<Term> phrase_terms() const;
  [[nodiscard]] const std::pair<uint32_t, Term>& prefix() const { return prefix_; }
  [[nodiscard]] uint32_t expansion_limit() const { return expansion_limit_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<PhrasePrefixQuery>(*this); }
  // PhrasePrefixQuery { field: 1, phrase_terms: [(0, Term(...))], prefix: (1, Term(...)), max_expansions: 50 }
  [[nodiscard]] std::string debug_format() const override;
  // A PhrasePrefixWeight, or for the prefix alone the weight of a term range query. Throws
  // the phrase query's SchemaError for a field without positions.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  // The phrase terms (not the prefix), positions needed.
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override;

 private:
  PhrasePrefixQuery(Field field, PhraseTerms terms, std::pair<uint32_t, Term> prefix)
      : field_(field), phrase_terms_(std::move(terms)), prefix_(std::move(prefix)) {}

  Field field_;
  PhraseTerms phrase_terms_;
  std::pair<uint32_t, Term> prefix_;
  uint32_t expansion_limit_ = kDefaultExpansionLimit;
};

class PhrasePrefixScorer;

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(PhraseTerms terms, std::pair<uint32_t, Term> prefix, std::optional<Bm25Weight> bm25,
                     uint32_t expansion_limit)
      : phrase_terms_(std::move(terms)),
        prefix_(std::move(prefix)),
        bm25_(std::move(bm25)),
        expansion_limit_(expansion_limit) {}

  [[nodiscard]] std::unique_ptr<Scorer> scorer(const SegmentReader& reader, Score boost) const override;
  // "Phrase Prefix Scorer"; with two or more phrase terms and scoring, the BM25 explanation
  // of the phrase count its score uses.
  [[nodiscard]] Explanation explain(const SegmentReader& reader, DocId doc) const override;

  // Nothing when a phrase term is missing from the segment.
  [[nodiscard]] std::unique_ptr<PhrasePrefixScorer> build_prefix_scorer(const SegmentReader& reader,
                                                                         Score boost) const;

 private:
  PhraseTerms phrase_terms_;
  std::pair<uint32_t, Term> prefix_;
  std::optional<Bm25Weight> bm25_;
  uint32_t expansion_limit_;
};

// The phrase part is one term's postings, or a phrase scorer. The expanded prefix terms are
// expected at the prefix's own position relative to the phrase.
class PhrasePrefixScorer final : public Scorer {
 public:
  struct SingleTerm {
    SegmentPostings postings;
    uint32_t offset;                  // the prefix's offset minus the term's
    std::vector<uint32_t> positions;  // the current document's, shifted; empty until read
  };
  using PhrasePart = std::variant<std::unique_ptr<PhraseScorer>, SingleTerm>;

  // Stands on the first match.
  PhrasePrefixScorer(PhrasePart phrase_part, std::vector<SegmentPostings> suffixes, uint32_t suffix_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  [[nodiscard]] DocId doc() const override;
  [[nodiscard]] uint32_t size_hint() const override;
  // 1.0 for the single-term form; the phrase part's BM25 otherwise.
  [[nodiscard]] Score score() override;

  // Positions of the current document at which the phrase is followed by an expanded term.
  [[nodiscard]] uint32_t phrase_count() const { return phrase_count_; }
  // The phrase form's scorer; none for the single-term form.
  [[nodiscard]] const PhraseScorer* phrase_scorer() const;

 private:
  bool prefix_matches();
  // The phrase's positions in the current document, adjusted to the prefix's position.
  std::vector<uint32_t>& phrase_positions();

  PhrasePart phrase_part_;
  std::vector<SegmentPostings> suffixes_;
  uint32_t suffix_offset_;
  uint32_t phrase_count_ = 0;
  std::vector<uint32_t> suffix_positions_;
};

}  // namespace kerrix
