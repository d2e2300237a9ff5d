// Documents holding any of a set of exact terms, possibly of several fields. Each field's
// terms become an in-memory transducer set that steers the walk of the field's term
// dictionary; the fields are joined as Should clauses of a boolean weight without scores.
//
//   TermSetQuery query({Term::from_field_u64(id, 1), Term::from_field_u64(id, 2), Term::from_field_u64(id, 2)});
//
// Immutable; shared between threads.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrix/query/query.h"
#include "kerrix_fst/fst.h"

namespace kerrix {

class TermSetQuery final : public Query {
 public:
  // Groups the terms by field, each group sorted with repeats removed.
  explicit TermSetQuery(const std::vector<Term>& terms);

  [[nodiscard]] const std::map<Field, std::vector<Term>>& terms_by_field() const { return terms_; }

  [[nodiscard]] std::unique_ptr<Query> clone() const override { return std::make_unique<TermSetQuery>(*this); }
  // TermSetQuery { terms: [Term(...), ...] }
  [[nodiscard]] std::string debug_format() const override;
  // Throws KerrixError SchemaError "Field \"name\" is not indexed." for a field that is not.
  [[nodiscard]] std::unique_ptr<Weight> weight(EnableScoring scoring) const override;
  // Every term, positions not needed.
  void query_terms(const std::function<void(const Term&, bool)>& visitor) const override;

 private:
  std::map<Field, std::vector<Term>> terms_;
};

// A transducer set of term values as an automaton: a state is a node of the set while the
// bytes read are a prefix of some key, and the dead state once they are not.
class SetDfaWrapper final : public kerrix_fst::Automaton {
 public:
  static constexpr uint64_t kDead = ~uint64_t{0};

  explicit SetDfaWrapper(kerrix_fst::Fst set) : set_(std::move(set)) {}

  [[nodiscard]] uint64_t start() const override { return set_.meta().root_addr; }
  [[nodiscard]] uint64_t accept(uint64_t state, uint8_t byte) const override;
  [[nodiscard]] bool is_match(uint64_t state) const override;
  [[nodiscard]] bool can_match(uint64_t state) const override { return state != kDead; }

 private:
  kerrix_fst::Fst set_;
};

}  // namespace kerrix
