/*
 * Builds clause trees from terms joined by AND, OR or plain juxtaposition. `join_sequence` first
 * lays all terms out in one flat list while noting where each AND group starts, then turns the
 * groups into children of the result. The flattening step works on a finished tree and lifts out
 * clauses that merely wrap one child.
 */
#include "sequence.h"

#include <cstddef>
#include <iterator>
#include <utility>

namespace kerrix_query_grammar::detail {

UserInputAst single_child_clause(std::optional<Occur> occur, UserInputAst tree) {
  UserInputClause clause;
  clause.children.push_back({occur, std::move(tree)});
  return clause;
}

// The first entry must carry no operator: an AND doesn't open a group, so a leading one would
// belong to none. For "a b AND c" the groups start at 0 and 1, giving (.a ?(+b +c)).
UserInputAst join_sequence(std::vector<SequenceEntry> entries) {
  // Each AND appends to the group before it; every other entry starts a group. The groups
  // are runs of `pairs`, each starting at an index of `group_starts`.
  std::vector<ClauseChild> pairs;
  std::vector<std::size_t> group_starts;
  pairs.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SequenceEntry& entry = entries[i];
    // Looks ahead at the operator only, so it doesn't matter that earlier trees have already been
    // moved out.
    const auto next_is = [&](BooleanOperator op) { return i + 1 < entries.size() && entries[i + 1].op == op; };
    if (entry.op == BooleanOperator::And) {
      pairs.push_back({entry.occur.value_or(Occur::Must), std::move(entry.tree)});
      continue;
    }
    group_starts.push_back(pairs.size());
    const bool beside_or = entry.op == BooleanOperator::Or || next_is(BooleanOperator::Or);
    // An excluded term among alternatives stays an alternative: "a OR -b" is a OR (NOT b).
    const bool excluded_alternative =
        entry.occur == Occur::MustNot &&
        (entry.op == BooleanOperator::Or ? !next_is(BooleanOperator::And) : next_is(BooleanOperator::Or));
    // The exclusion is wrapped only when the term stands alone. In "a OR -b AND c" the AND
    // follows, so b keeps MustNot within its group: (?a ?(-b +c)).
    if (excluded_alternative) {
      pairs.push_back({Occur::Should, single_child_clause(Occur::MustNot, std::move(entry.tree))});
      continue;
    }
    std::optional<Occur> occur = entry.occur;
    if (!occur && next_is(BooleanOperator::And)) {
      occur = Occur::Must;
    } else if (!occur && beside_or) {
      occur = Occur::Should;
    }
    pairs.push_back({occur, std::move(entry.tree)});
  }

  // A lone group becomes the result itself, which gives (+a +b) rather than a clause nested in
  // another.
  if (group_starts.size() == 1) return UserInputClause{std::move(pairs)};
  UserInputClause result;
  result.children.reserve(group_starts.size());
  for (std::size_t g = 0; g < group_starts.size(); ++g) {
    const auto first = pairs.begin() + static_cast<std::ptrdiff_t>(group_starts[g]);
    const auto last =
        g + 1 < group_starts.size() ? pairs.begin() + static_cast<std::ptrdiff_t>(group_starts[g + 1]) : pairs.end();
    if (last - first == 1) {
      result.children.push_back(std::move(*first));
    } else {
      UserInputClause group{{std::make_move_iterator(first), std::make_move_iterator(last)}};
      result.children.push_back({Occur::Should, std::move(group)});
    }
  }
  return result;
}

UserInputAst flatten_top_level(UserInputAst tree) {
  UserInputClause* clause = tree.clause();
  if (clause == nullptr) return tree;
  for (ClauseChild& child : clause->children) {
    UserInputClause* inner = child.ast.clause();
    if (child.occur || inner == nullptr || inner->children.size() != 1) continue;
    // The child is moved to a local first because `inner` lives inside `child`; assigning directly
    // would overwrite the owner of the value being moved. The replacement isn't examined again, so
    // one level is removed per child.
    ClauseChild only = std::move(inner->children.front());
    child = std::move(only);
  }
  return tree;
}

}  // namespace kerrix_query_grammar::detail
