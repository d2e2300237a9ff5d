// The query parser's readers of one literal text on one field: the literals of a target
// (a word or phrase on a field and JSON path) and the term of a range bound or set element.
#pragma once

#include <string_view>
#include <variant>
#include <vector>

#include "kerrix/query/query_parser/resolved_ast.h"
#include "kerrix/schema/schema.h"
#include "kerrix/tokenizer/tokenizer_manager.h"
#include "kerrix_query_grammar/query_parser_error.h"

namespace kerrix::query_parser_internal {

using kerrix_query_grammar::QueryParserError;

// A literal on one field: `path` is the JSON path after the field name (empty for none).
struct Target {
  Field field;
  std::string_view path;
  std::string_view text;
};

// The leaves of a word or phrase (`slop` and `prefix` as typed; JSON fields ignore them);
// an empty list when the analyzer leaves nothing.
[[nodiscard]] std::variant<std::vector<ResolvedLeaf>, QueryParserError> literals_of(
    const Schema& schema, const TokenizerManager& tokenizers, const Target& target, uint32_t slop, bool prefix);

// The one term of a range bound or set element.
[[nodiscard]] std::variant<Term, QueryParserError> boundary_term(const Schema& schema,
                                                                const TokenizerManager& tokenizers,
                                                                const Target& target);

}  // namespace kerrix::query_parser_internal
