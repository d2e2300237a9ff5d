// libFuzzer target: any bytes as query text. Beyond crashes and sanitizer reports it checks
// that reading is deterministic and that every leaf that names a field names a non-empty one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "kerrix_query_grammar/query_grammar.h"

namespace {

using namespace kerrix_query_grammar;

// abort also works in builds where assert is compiled out, and libFuzzer reports it as a crash.
void require(bool condition) {
  if (!condition) std::abort();
}

// A leaf without a field name is fine; a name that is present but empty is not.
void require_named(const std::optional<std::string>& field) {
  require(!field || !field->empty());
}

// Walks the tree recursively down to its leaves. The kinds are tried in turn, and a node that is
// none of them aborts.
void check(const UserInputAst& ast) {
  if (const UserInputClause* clause = ast.clause()) {
    for (const ClauseChild& child : clause->children) check(child.ast);
  } else if (const UserInputBoost* boost = ast.boost()) {
    // Must come before the recursive call, which dereferences the child.
    require(boost->child != nullptr);
    check(*boost->child);
  } else if (const UserInputLeaf* leaf = ast.leaf()) {
    if (const auto* term = std::get_if<UserInputTerm>(leaf)) require_named(term->field_name);
    if (const auto* range = std::get_if<RangeLeaf>(leaf)) require_named(range->field);
    if (const auto* set = std::get_if<SetLeaf>(leaf)) require_named(set->field);
    if (const auto* exists = std::get_if<ExistsLeaf>(leaf)) require(!exists->field.empty());
  } else {
    require(false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<UserInputAst> tree = parse_query(text);
  const std::optional<UserInputAst> again = parse_query(text);
  // Both runs must agree on success first, since again is dereferenced below.
  require(tree.has_value() == again.has_value());
  if (tree) {
    check(*tree);
    // The trees are compared through their compact text, so a difference it doesn't show goes
    // unnoticed.
    require(to_compact_string(*tree) == to_compact_string(*again));
  }
  return 0;
}
