// A query tree resolved against a schema: the query parser's middle stage, between the
// user-input tree of the grammar and the query objects. Fields are known, literals are
// terms, every clause occurrence is set.
//
//   ResolvedAst tree = ResolvedAst::clause({{kerrix_query_grammar::Occur::Should, ResolvedAst::leaf(Term::from_field_u64(Field{0}, 5))}});
//   debug_string(tree);   // "(?Term(field=0, type=U64, 5))"
//
// Plain values: movable, not copyable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix/schema/term.h"
#include "kerrix_query_grammar/user_input_ast.h"

namespace kerrix {

// Terms with their positions, matched in order; `prefix` makes the last one a prefix.
struct ResolvedPhrase {
  std::vector<std::pair<uint32_t, Term>> terms;
  uint32_t slop = 0;
  bool prefix = false;
};

struct ResolvedBound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  std::optional<Term> term;  // set unless unbounded

  [[nodiscard]] static ResolvedBound unbounded() { return {}; }
  [[nodiscard]] bool is_unbounded() const { return kind == Kind::Unbounded; }
};

struct ResolvedRange {
  std::string field_name;
  Type value_type = Type::Str;
  ResolvedBound lower;
  ResolvedBound upper;
};

struct ResolvedSet {
  Field field;
  Type value_type = Type::Str;
  std::vector<Term> elements;
};

struct ResolvedAll {};

// The kinds in this order: term, phrase, range, set, all.
using ResolvedLeaf = std::variant<Term, ResolvedPhrase, ResolvedRange, ResolvedSet, ResolvedAll>;

class ResolvedAst;

struct ResolvedClause {
  std::vector<std::pair<kerrix_query_grammar::Occur, ResolvedAst>> children;
};

struct ResolvedBoost {
  std::unique_ptr<ResolvedAst> child;
  float factor = 1.0f;
};

class ResolvedAst {
 public:
  using Node = std::variant<ResolvedClause, ResolvedLeaf, ResolvedBoost>;

  ResolvedAst() = default;  // the empty clause
  [[nodiscard]] static ResolvedAst clause(std::vector<std::pair<kerrix_query_grammar::Occur, ResolvedAst>> children);
  [[nodiscard]] static ResolvedAst leaf(ResolvedLeaf leaf);
  [[nodiscard]] static ResolvedAst boost(ResolvedAst child, float factor);

  [[nodiscard]] const Node& node() const { return node_; }
  [[nodiscard]] const ResolvedClause* as_clause() const { return std::get_if<ResolvedClause>(&node_); }
  [[nodiscard]] ResolvedClause* as_clause() { return std::get_if<ResolvedClause>(&node_); }
  [[nodiscard]] const ResolvedLeaf* as_leaf() const { return std::get_if<ResolvedLeaf>(&node_); }
  [[nodiscard]] const ResolvedBoost* as_boost() const { return std::get_if<ResolvedBoost>(&node_); }
  [[nodiscard]] bool is_empty_clause() const {
    const ResolvedClause* c = as_clause();
    return c != nullptr && c->children.empty();
  }

 private:
  explicit ResolvedAst(Node node) : node_(std::move(node)) {}
  Node node_;
};

// A compact text of a tree for tests and diagnostics:
//   clause  "(" children joined by " " ")", each prefixed "?" Should, "+" Must, "-" MustNot
//   term    the term's debug form
//   phrase  "Phrase(" position ":" term, joined by ", " [", slop=" s] [", prefix" ] ")"
//   range   "Range(" field ", " type ", " lower " TO " upper ")"; a bound is "[" or "{"
//           followed by the value's debug form, or "*" when unbounded
//   set     "Set(field=" number ", " type ": " terms joined by ", " ")"
//   all     "All";  boost  child "^" factor
[[nodiscard]] std::string debug_string(const ResolvedAst& ast);

// True when no clause of the tree can match a document on its own: a leaf is not; a boost
// is when its child is; a clause is when each child is MustNot or itself all-negative (so
// the empty clause is).
[[nodiscard]] bool is_all_negative(const ResolvedAst& ast);

}  // namespace kerrix
