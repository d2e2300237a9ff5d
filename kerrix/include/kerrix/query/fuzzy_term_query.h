// Documents holding a term within a Levenshtein distance (0 to 2, in characters) of a text,
// or in prefix mode a term that begins with such a text.
//
//   FuzzyTermQuery query(Term::from_field_text(content, "kerix"), 1, true);          // kerrix, keris, ...
//   FuzzyTermQuery prefixes(Term::from_field_text(content, "kerix"), 1, true, true); // kerrixes too
//
// Every match scores the boost. Immutable; shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kerrix/query/query.h"

namespace kerrix {

class FuzzyTermQuery final : public Query {
 public:
  // `term`: a Str term, or a Json term whose value is a string.
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one), prefix_(prefix) {}

  [[nodiscard]] const Term& term() const { return term_; }
  [[nodiscard]] uint8_t distance() const { return distance_; }
  [[nodiscard]] bool transposition_cost_one() const { return transposition_cost_one_; }
  [[nodiscard]] bool prefix() const { return prefix_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: true, prefix: false }
  [[nodiscard]] std::string debug_format() const override;
  // An AutomatonWeight. Throws KerrixError InvalidArgument: "Levenshtein distance of 3 is not
  // allowed. Choose a value less than 3"; "The fuzzy term query requires a string term." for
  // a term that is no text; "The fuzzy term query requires a string path type for a json
  // term. Found U64" for a JSON term whose value is no text.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace kerrix
