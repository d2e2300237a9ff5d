// The query language that users type, read into a `UserInputAst`.
//
//   auto tree = parse_query("title:(foo +bar) year:[2000 TO *] -\"old news\"~2 release^2");
//   if (!tree) { /* the text is not a query; report it whole */ }
//
// In short: blanks (space, tab, line feed, carriage return) separate terms; "+" and "-"
// make a term required or excluded; AND binds tighter than OR and than juxtaposition; NOT
// excludes; parentheses group; "name:" names a field; quotes make phrases, optionally
// with "~slop" or "*" (prefix) after them; "^2.5" boosts; "[a TO b}", ">=", "<=", ">",
// "<" make ranges; "name: IN [a b]" makes a set; "*" alone is every document and
// "name:*" asks for the field's presence; "name:(a -b)" applies a field to several terms.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "kerrix_query_grammar/user_input_ast.h"

namespace kerrix_query_grammar {

// Nesting of parentheses and NOT chains that a query may hold; deeper text is refused.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Reads the whole of `text`. Blank or empty text gives the empty clause. Any text that is
// not entirely a query (including invalid UTF-8 and nesting deeper than
// `kMaxNestingDepth`) gives nullopt: the grammar reports no position or reason.
// Runs in time linear in the length of `text`; keeps no state; safe on any thread. Uses
// about 1 KiB of stack per nesting level, so up to 256 KiB for the deepest text.
[[nodiscard]] std::optional<UserInputAst> parse_query(std::string_view text);

}  // namespace kerrix_query_grammar
