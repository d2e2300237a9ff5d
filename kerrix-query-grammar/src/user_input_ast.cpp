/*
 * Writes a query tree as one compact line, the notation in which the grammar tests state their
 * expected trees. A recursive walk appends to a single string passed down by reference: clauses
 * become parenthesised lists with an occurrence mark before each child, leaves are written by
 * kind, and boosts follow their child. The output is for comparison and reading; field names and
 * unquoted words are written without escapes.
 */
#include "kerrix_query_grammar/user_input_ast.h"

#include <charconv>
#include <system_error>

namespace kerrix_query_grammar {
namespace {

// Escapes just the quote in use and the backslash, so the other kind of quote passes unchanged:
// it's in single quotes becomes 'it\'s'.
void append_quoted(std::string& out, std::string_view text, char quote) {
  out += quote;
  for (const char c : text) {
    if (c == quote || c == '\\') out += '\\';
    out += c;
  }
  out += quote;
}

void append_field(std::string& out, const std::optional<std::string>& field) {
  if (!field) return;
  out += *field;
  out += ':';
}

void append_term(std::string& out, const UserInputTerm& term) {
  append_field(out, term.field_name);
  switch (term.quote_kind) {
    case QuoteKind::Unquoted: out += term.phrase; break;
    case QuoteKind::Single: append_quoted(out, term.phrase, '\''); break;
    case QuoteKind::Double: append_quoted(out, term.phrase, '"'); break;
  }
  // Slop and prefix go in braces to set them apart from the same characters inside a word: an
  // unquoted phrase foo~2 prints as foo~2, while a slop of 2 prints {~2}. Zero slop prints
  // nothing.
  if (term.slop != 0) {
    out += "{~";
    out += std::to_string(term.slop);
    out += '}';
  }
  if (term.prefix) out += "{*}";
}

void append_range(std::string& out, const RangeLeaf& range) {
  using Kind = RangeBoundText::Kind;
  append_field(out, range.field);
  // Each end picks its own bracket, so mixed ranges such as [2000 TO 2010} show faithfully. An
  // unbounded end prints "(*" and ignores its text, which keeps it distinct from an exclusive
  // bound whose text is "*", printed as "{*".
  switch (range.lower.kind) {
    case Kind::Inclusive: out += '[' + range.lower.text; break;
    case Kind::Exclusive: out += '{' + range.lower.text; break;
    case Kind::Unbounded: out += "(*"; break;
  }
  out += " TO ";
  switch (range.upper.kind) {
    case Kind::Inclusive: out += range.upper.text + ']'; break;
    case Kind::Exclusive: out += range.upper.text + '}'; break;
    case Kind::Unbounded: out += "*)"; break;
  }
}

void append_set(std::string& out, const SetLeaf& set) {
  append_field(out, set.field);
  out += "IN[";
  for (std::size_t i = 0; i < set.elements.size(); ++i) {
    if (i > 0) out += ' ';
    // Elements get double quotes whatever quoting the query used, so an element with a blank stays
    // one element.
    append_quoted(out, set.elements[i], '"');
  }
  out += ']';
}

void append_leaf(std::string& out, const UserInputLeaf& leaf) {
  struct Visitor {
    std::string& out;
    void operator()(const UserInputTerm& term) const { append_term(out, term); }
    void operator()(const AllLeaf&) const { out += "{all}"; }
    void operator()(const RangeLeaf& range) const { append_range(out, range); }
    void operator()(const SetLeaf& set) const { append_set(out, set); }
    void operator()(const ExistsLeaf& exists) const { out += exists.field + ":{exists}"; }
  };
  std::visit(Visitor{out}, leaf);
}

// The dot marks an occurrence left open, which differs from an explicit Should.
char occur_marker(const std::optional<Occur>& occur) {
  if (!occur) return '.';
  switch (*occur) {
    case Occur::Should: return '?';
    case Occur::Must: return '+';
    case Occur::MustNot: return '-';
  }
  return '.';
}

void append_ast(std::string& out, const UserInputAst& ast) {
  if (const UserInputClause* clause = ast.clause()) {
    out += '(';
    for (std::size_t i = 0; i < clause->children.size(); ++i) {
      if (i > 0) out += ' ';
      out += occur_marker(clause->children[i].occur);
      append_ast(out, clause->children[i].ast);
    }
    out += ')';
  } else if (const UserInputLeaf* leaf = ast.leaf()) {
    append_leaf(out, *leaf);
  } else if (const UserInputBoost* boost = ast.boost()) {
    // The child is written first, so a boosted clause reads (.a .b)^0.5. The factor is then
    // printed in its shortest round-trip form: 2.0 gives 2, and infinity gives inf.
    append_ast(out, *boost->child);
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, boost->factor);
    out += '^';
    // `to_chars` adds no terminating zero, so the end pointer must bound the append.
    out.append(buffer, result.ptr);
  }
}

}  // namespace

std::string_view occur_name(Occur occur) {
  switch (occur) {
    case Occur::Should: return "Should";
    case Occur::Must: return "Must";
    case Occur::MustNot: return "MustNot";
  }
  return "Should";
}

std::string to_compact_string(const UserInputAst& ast) {
  std::string out;
  append_ast(out, ast);
  return out;
}

}  // namespace kerrix_query_grammar
