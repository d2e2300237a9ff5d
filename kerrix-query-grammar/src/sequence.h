// How a run of terms joined by AND, OR and juxtaposition becomes clauses.
#pragma once

#include <optional>
#include <vector>

#include "kerrix_query_grammar/user_input_ast.h"

namespace kerrix_query_grammar::detail {

enum class BooleanOperator { Or, And };

// One term of a sequence: the operator written before it, its sign and its tree.
struct SequenceEntry {
  std::optional<BooleanOperator> op;
  std::optional<Occur> occur;
  UserInputAst tree;
};

// The clause of one child.
[[nodiscard]] UserInputAst single_child_clause(std::optional<Occur> occur, UserInputAst tree);

// Joins two or more entries (the first without operator): AND binds tighter than OR and
// than juxtaposition; a term beside an OR becomes Should, a term beside an AND Must, and
// plain juxtaposition leaves the occurrence open.
[[nodiscard]] UserInputAst join_sequence(std::vector<SequenceEntry> entries);

// Replaces each child of a top-level clause that has no occurrence and is itself a clause
// of one child by that child.
[[nodiscard]] UserInputAst flatten_top_level(UserInputAst tree);

}  // namespace kerrix_query_grammar::detail
