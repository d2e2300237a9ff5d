/*
 * Matches documents that hold at least one term of a set. The constructor groups the terms by
 * field, sorted and without duplicates. weight() packs each group into a transducer set and runs
 * it as an automaton over that field's terms, through SetDfaWrapper, then joins the fields as
 * optional clauses.
 */
#include "kerrix/query/term_set_query.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix/query/automaton_weight.h"
#include "kerrix/query/boolean_query/boolean_query.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_fst/builder.h"
#include "kerrix_fst/error.h"

namespace kerrix {

namespace {

// The terms' values, sorted and distinct, as a transducer set.
kerrix_fst::Fst build_set(const std::vector<Term>& terms) {
  // The builder takes keys in ascending order, which the constructor's sorting provides; the
  // output 0 is a filler, since only membership matters.
  try {
    kerrix_fst::Builder builder;
    for (const Term& term : terms) builder.insert(term.value_bytes(), 0);
    return kerrix_fst::Fst::open(std::move(builder).finish());
  } catch (const kerrix_fst::FstError& error) {
    throw KerrixError::io(kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData, error.what()));
  }
}

}  // namespace

TermSetQuery::TermSetQuery(const std::vector<Term>& terms) {
  for (const Term& term : terms) terms_[term.field()].push_back(term);
  for (auto& [field, group] : terms_) {
    // Sorting has to come first, because std::unique removes only neighbouring duplicates.
    std::sort(group.begin(), group.end());
    group.erase(std::unique(group.begin(), group.end()), group.end());
  }
}

std::string TermSetQuery::debug_format() const {
  std::string text = "TermSetQuery { terms: [";
  bool first = true;
  for (const auto& [field, group] : terms_) {
    for (const Term& term : group) {
      text += (first ? "" : ", ") + term.debug_string();
      first = false;
    }
  }
  return text + "] }";
}

std::unique_ptr<Weight> TermSetQuery::weight(EnableScoring scoring) const {
  const Schema& schema = scoring.schema();
  std::vector<BooleanWeight<UnitAccumulator>::ClauseWeight> clauses;
  for (const auto& [field, group] : terms_) {
    const FieldEntry& entry = schema.get_field_entry(field);
    if (!entry.is_indexed()) {
      throw KerrixError::schema_error(fmt::format("Field {} is not indexed.", kerrix_common::quoted(entry.name)));
    }
    kerrix_fst::Fst set = build_set(group);
    clauses.emplace_back(Occur::Should,
                         std::make_unique<AutomatonWeight>(std::make_shared<SetDfaWrapper>(std::move(set)), field));
  }
  return std::make_unique<BooleanWeight<UnitAccumulator>>(std::move(clauses), false);
}

void TermSetQuery::query_terms(const std::function<void(const Term&, bool)>& visitor) const {
  for (const auto& [field, group] : terms_) {
    for (const Term& term : group) visitor(term, false);
  }
}

// Follows one byte from a state. A byte with no transition leads to kDead, which absorbs all
// further input and is not a node, so it must be caught before set_.node is called.
uint64_t SetDfaWrapper::accept(uint64_t state, uint8_t byte) const {
  if (state == kDead) return kDead;
  const kerrix_fst::FstNode node = set_.node(state);
  const std::optional<uint32_t> index = set_.find_input(node, byte);
  if (!index) return kDead;
  return set_.transition(node, *index).target;
}

bool SetDfaWrapper::is_match(uint64_t state) const { return state != kDead && set_.node(state).is_final; }

}  // namespace kerrix
