/*
 * Builds the nodes of the resolved query tree and walks it recursively for two purposes: to print
 * it and to tell whether it holds only negations. Both walks test for a clause, then for a boost,
 * and take what remains as a leaf, so a new node kind would need its own test in each.
 */
#include "kerrix/query/query_parser/resolved_ast.h"

#include <fmt/format.h>

#include "kerrix/query/boost_query.h"

namespace kerrix {

using kerrix_query_grammar::Occur;
namespace {

char occur_mark(Occur occur) {
  switch (occur) {
    case Occur::Should: return '?';
    case Occur::Must: return '+';
    case Occur::MustNot: return '-';
  }
  return '?';
}

std::string bound_string(const ResolvedBound& bound, bool lower) {
  if (bound.is_unbounded()) return "*";
  const bool included = bound.kind == ResolvedBound::Kind::Included;
  const std::string value = bound.term->typed_value().debug_string();
  // Each side shows its own kind: an included lower and an excluded upper bound print as "[a TO
  // b}", while an open side is a bare star without a bracket.
  if (lower) return (included ? "[" : "{") + value;
  return value + (included ? "]" : "}");
}

struct LeafString {
  std::string operator()(const Term& term) const { return term.debug_string(); }
  std::string operator()(const ResolvedPhrase& phrase) const {
    std::string text = "Phrase(";
    for (size_t i = 0; i < phrase.terms.size(); ++i) {
      if (i > 0) text += ", ";
      text += fmt::format("{}:{}", phrase.terms[i].first, phrase.terms[i].second.debug_string());
    }
    // Slop and prefix show only when set: a phrase with slop 2 and no prefix ends in ", slop=2)".
    if (phrase.slop != 0) text += fmt::format(", slop={}", phrase.slop);
    if (phrase.prefix) text += ", prefix";
    return text + ")";
  }
  std::string operator()(const ResolvedRange& range) const {
    return fmt::format("Range({}, {}, {} TO {})", range.field_name, type_name(range.value_type),
                       bound_string(range.lower, true), bound_string(range.upper, false));
  }
  std::string operator()(const ResolvedSet& set) const {
    std::string text = fmt::format("Set(field={}, {}:", set.field.id, type_name(set.value_type));
    for (size_t i = 0; i < set.elements.size(); ++i) {
      text += i == 0 ? " " : ", ";
      text += set.elements[i].typed_value().debug_string();
    }
    return text + ")";
  }
  std::string operator()(const ResolvedAll&) const { return "All"; }
};

}  // namespace

ResolvedAst ResolvedAst::clause(std::vector<std::pair<Occur, ResolvedAst>> children) {
  return ResolvedAst(Node(ResolvedClause{std::move(children)}));
}

ResolvedAst ResolvedAst::leaf(ResolvedLeaf leaf) { return ResolvedAst(Node(std::move(leaf))); }

ResolvedAst ResolvedAst::boost(ResolvedAst child, float factor) {
  // The child goes on the heap, since a node cannot hold its own type by value.
  return ResolvedAst(Node(ResolvedBoost{std::make_unique<ResolvedAst>(std::move(child)), factor}));
}

std::string debug_string(const ResolvedAst& ast) {
  if (const ResolvedClause* clause = ast.as_clause()) {
    std::string text = "(";
    for (size_t i = 0; i < clause->children.size(); ++i) {
      if (i > 0) text += ' ';
      text += occur_mark(clause->children[i].first);
      text += debug_string(clause->children[i].second);
    }
    return text + ")";
  }
  if (const ResolvedBoost* boost = ast.as_boost()) {
    return debug_string(*boost->child) + "^" + shortest_decimal(boost->factor);
  }
  return std::visit(LeafString{}, *ast.as_leaf());
}

bool is_all_negative(const ResolvedAst& ast) {
  if (const ResolvedClause* clause = ast.as_clause()) {
    for (const auto& [occur, child] : clause->children) {
      // A MustNot child counts as negative whatever it holds; any other child must itself be all
      // negative. So (-a ?(-b)) is all negative and (-a +b) is not. Without children the loop
      // finds no objection and the answer is true.
      if (occur != Occur::MustNot && !is_all_negative(child)) return false;
    }
    return true;
  }
  if (const ResolvedBoost* boost = ast.as_boost()) return is_all_negative(*boost->child);
  return false;
}

}  // namespace kerrix
