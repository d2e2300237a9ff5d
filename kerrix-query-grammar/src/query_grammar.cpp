// A recursive-descent reader with ordered alternatives: the first alternative that
// succeeds wins and a failing one consumes nothing. Linear time comes from three choices:
// a sequence and a lone term share their first term instead of reading it twice; the end
// of the name run that could start at each position is computed once, right to left; and
// the few places that can be reached again at the same position after a failure (the body
// after a field name, a parenthesised term group, an unclosed quote) remember the failure.
#include "kerrix_query_grammar/query_grammar.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "characters.h"
#include "kerrix_common/utf8.h"
#include "sequence.h"

namespace kerrix_query_grammar {
namespace {

using detail::BooleanOperator;
using detail::decode_at;
using detail::is_blank;
using detail::is_digit;
using detail::is_field_special;
using detail::SequenceEntry;

// Thrown when nesting passes kMaxNestingDepth; the whole text is then refused.
struct TooDeep {};

class DepthGuard {
 public:
  explicit DepthGuard(std::size_t& depth) : depth_(depth) {
    if (depth_ == kMaxNestingDepth) throw TooDeep{};
    ++depth_;
  }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  ~DepthGuard() { --depth_; }

 private:
  std::size_t& depth_;
};

// A field name as written: [begin, end) of the text, end being its ":".
struct NameSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct SignedTree {
  std::optional<Occur> sign;
  UserInputAst tree;
};

struct SimpleTerm {
  std::string text;
  QuoteKind quote_kind = QuoteKind::Unquoted;
};

class Parser {
 public:
  explicit Parser(std::string_view text);

  [[nodiscard]] std::optional<UserInputAst> parse();

 private:
  [[nodiscard]] std::optional<UserInputAst> query();
  [[nodiscard]] std::optional<SequenceEntry> operand();
  [[nodiscard]] std::optional<SignedTree> signed_leaf();
  [[nodiscard]] std::optional<double> boost();
  [[nodiscard]] std::optional<UserInputAst> leaf();
  [[nodiscard]] std::optional<UserInputAst> literal();
  [[nodiscard]] std::optional<UserInputLeaf> literal_body(const std::optional<NameSpan>& name);
  [[nodiscard]] std::optional<UserInputAst> term_group(const NameSpan& name);
  [[nodiscard]] std::optional<NameSpan> field_name();
  [[nodiscard]] std::string resolve_name(const NameSpan& name) const;
  [[nodiscard]] std::optional<UserInputTerm> term_or_phrase();
  [[nodiscard]] std::optional<SimpleTerm> simple_term();
  [[nodiscard]] std::optional<std::string> negative_number();
  [[nodiscard]] std::optional<std::string> quoted(char quote);
  [[nodiscard]] std::optional<std::string> word();
  [[nodiscard]] std::optional<RangeLeaf> range();
  [[nodiscard]] std::optional<std::string> range_value();
  [[nodiscard]] std::optional<SetLeaf> set();
  [[nodiscard]] bool exists();

  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }
  [[nodiscard]] bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  [[nodiscard]] bool eat(char c) {
    if (!at(c)) return false;
    ++pos_;
    return true;
  }
  [[nodiscard]] bool eat(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }
  // Skips blanks; returns how many.
  std::size_t skip_blanks();
  std::size_t skip_digits();

  static constexpr std::uint8_t kBodyFailed = 1;
  static constexpr std::uint8_t kGroupFailed = 2;

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  // name_run_end_[i]: where a field name's later characters, read from i, stop.
  std::vector<std::size_t> name_run_end_;
  // Failures remembered per position right after a field name's ":".
  std::vector<std::uint8_t> failed_after_name_;
  // The earliest opening single or double quote known to have no closing quote.
  std::size_t unclosed_single_ = std::string_view::npos;
  std::size_t unclosed_double_ = std::string_view::npos;
};

Parser::Parser(std::string_view text)
    : text_(text), name_run_end_(text.size() + 1), failed_after_name_(text.size() + 1) {
  const std::size_t n = text.size();
  name_run_end_[n] = n;
  for (std::size_t i = n; i-- > 0;) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) == 0x80) continue;  // inside a character
    if (byte == '\\') {
      // An escaped special character is part of the name; a lone backslash stays one.
      const bool escapes = i + 1 < n && is_field_special(static_cast<unsigned char>(text[i + 1]));
      name_run_end_[i] = name_run_end_[escapes ? i + 2 : i + 1];
    } else if (is_field_special(byte)) {
      name_run_end_[i] = i;
    } else {
      name_run_end_[i] = name_run_end_[i + decode_at(text, i).length];
    }
  }
}

std::optional<UserInputAst> Parser::parse() {
  skip_blanks();
  const bool only_blanks = at_end();
  std::optional<UserInputAst> tree;
  try {
    tree = query();
  } catch (const TooDeep&) {
    return std::nullopt;
  }
  if (!tree) {
    if (only_blanks) return UserInputAst{};
    return std::nullopt;
  }
  if (!at_end()) return std::nullopt;
  return detail::flatten_top_level(std::move(*tree));
}

std::size_t Parser::skip_blanks() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_blank(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ - start;
}

std::size_t Parser::skip_digits() {
  const std::size_t start = pos_;
  while (pos_ < text_.size() && is_digit(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ - start;
}

// Query: blanks?, then a sequence (a signed leaf, blanks, one or more operands) or else a
// lone signed leaf, then blanks?. Both start with the same signed leaf, read once here.
std::optional<UserInputAst> Parser::query() {
  const std::size_t start = pos_;
  skip_blanks();
  std::optional<SignedTree> first = signed_leaf();
  if (!first) {
    pos_ = start;
    return std::nullopt;
  }
  const std::size_t after_first = pos_;
  std::vector<SequenceEntry> entries;
  if (skip_blanks() > 0) {
    while (std::optional<SequenceEntry> entry = operand()) {
      if (entries.empty()) entries.push_back({std::nullopt, first->sign, std::move(first->tree)});
      entries.push_back(std::move(*entry));
    }
  }
  UserInputAst tree;
  if (entries.empty()) {
    pos_ = after_first;
    // A lone "+" is dropped; a lone "-" excludes.
    tree = first->sign == Occur::MustNot ? detail::single_child_clause(Occur::MustNot, std::move(first->tree))
                                         : std::move(first->tree);
  } else {
    tree = detail::join_sequence(std::move(entries));
  }
  skip_blanks();
  return tree;
}

// Operand: ("AND " | "OR ")?, blanks?, a signed leaf, blanks?.
std::optional<SequenceEntry> Parser::operand() {
  const std::size_t start = pos_;
  std::optional<BooleanOperator> op;
  if (eat("AND ")) {
    op = BooleanOperator::And;
  } else if (eat("OR ")) {
    op = BooleanOperator::Or;
  }
  skip_blanks();
  std::optional<SignedTree> term = signed_leaf();
  if (!term) {
    pos_ = start;
    return std::nullopt;
  }
  skip_blanks();
  return SequenceEntry{op, term->sign, std::move(term->tree)};
}

// Signed leaf: ("-" | "+")?, a leaf, a boost?, all without blanks between.
std::optional<SignedTree> Parser::signed_leaf() {
  const std::size_t start = pos_;
  std::optional<Occur> sign;
  if (eat('-')) {
    sign = Occur::MustNot;
  } else if (eat('+')) {
    sign = Occur::Must;
  }
  std::optional<UserInputAst> tree = leaf();
  if (!tree) {
    pos_ = start;
    return std::nullopt;
  }
  if (const std::optional<double> factor = boost(); factor && std::abs(*factor - 1.0) > DBL_EPSILON) {
    tree = UserInputBoost{std::make_unique<UserInputAst>(std::move(*tree)), *factor};
  }
  return SignedTree{sign, std::move(*tree)};
}

// Boost: "^", digits, ("." digits)?. A "^" or "." not followed by a digit is left alone.
std::optional<double> Parser::boost() {
  const std::size_t start = pos_;
  if (!eat('^') || skip_digits() == 0) {
    pos_ = start;
    return std::nullopt;
  }
  const std::size_t integer_end = pos_;
  if (eat('.') && skip_digits() == 0) pos_ = integer_end;
  const std::string_view digits = text_.substr(start + 1, pos_ - start - 1);
  double factor = 0;
  const auto [rest, error] = std::from_chars(digits.data(), digits.data() + digits.size(), factor);
  if (error == std::errc::result_out_of_range) {
    // Too large reads as infinity; too small to represent reads as zero.
    const std::string_view integer = digits.substr(0, integer_end - start - 1);
    factor = integer.find_first_not_of('0') == std::string_view::npos ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return factor;
}

// Leaf: "(" query ")", or "*", or NOT blanks leaf, or a literal.
std::optional<UserInputAst> Parser::leaf() {
  if (at('(')) {
    // No other alternative starts with "(", so a failing group fails the leaf.
    const std::size_t start = pos_++;
    DepthGuard guard(depth_);
    std::optional<UserInputAst> inner = query();
    if (inner && eat(')')) return inner;
    pos_ = start;
    return std::nullopt;
  }
  if (eat('*')) return UserInputAst(UserInputLeaf(AllLeaf{}));
  if (text_.substr(pos_).starts_with("NOT")) {
    const std::size_t start = pos_;
    pos_ += 3;
    if (skip_blanks() > 0) {
      DepthGuard guard(depth_);
      if (std::optional<UserInputAst> inner = leaf())
        return detail::single_child_clause(Occur::MustNot, std::move(*inner));
    }
    pos_ = start;
  }
  return literal();
}

// Literal: a field name?, then a range, a set, an exists marker or a term; else a term
// group.
std::optional<UserInputAst> Parser::literal() {
  const std::size_t start = pos_;
  const std::optional<NameSpan> name = field_name();
  if (std::optional<UserInputLeaf> body = literal_body(name)) return UserInputAst(std::move(*body));
  if (name) {
    pos_ = name->end + 1;
    if (std::optional<UserInputAst> group = term_group(*name)) return group;
  }
  pos_ = start;
  return std::nullopt;
}

std::optional<UserInputLeaf> Parser::literal_body(const std::optional<NameSpan>& name) {
  const std::size_t start = pos_;
  // The body does not depend on the name, so nested NOT chains that end in the same name
  // do not read it again.
  if (name && (failed_after_name_[start] & kBodyFailed)) return std::nullopt;
  const auto field = [&]() -> std::optional<std::string> {
    if (!name) return std::nullopt;
    return resolve_name(*name);
  };
  if (std::optional<RangeLeaf> range = this->range()) {
    range->field = field();
    return *std::move(range);
  }
  if (std::optional<SetLeaf> set = this->set()) {
    set->field = field();
    return *std::move(set);
  }
  const std::size_t before_exists = pos_;
  if (exists()) {
    if (name) return ExistsLeaf{resolve_name(*name)};
    pos_ = before_exists;  // presence needs a field name
  }
  if (std::optional<UserInputTerm> term = term_or_phrase()) {
    term->field_name = field();
    return *std::move(term);
  }
  pos_ = start;
  if (name) failed_after_name_[start] |= kBodyFailed;
  return std::nullopt;
}

// Term group, after its field name: blanks?, "(", blanks?, items separated by blanks,
// blanks?, ")". An item is ("-" | "+")? and a term.
std::optional<UserInputAst> Parser::term_group(const NameSpan& name) {
  const std::size_t start = pos_;
  if (failed_after_name_[start] & kGroupFailed) return std::nullopt;
  std::vector<std::pair<std::optional<Occur>, UserInputTerm>> items;
  const auto item = [&] {
    const std::size_t item_start = pos_;
    std::optional<Occur> sign;
    if (eat('-')) {
      sign = Occur::MustNot;
    } else if (eat('+')) {
      sign = Occur::Must;
    }
    std::optional<UserInputTerm> term = term_or_phrase();
    if (!term) {
      pos_ = item_start;
      return false;
    }
    items.emplace_back(sign, std::move(*term));
    return true;
  };
  skip_blanks();
  bool closed = false;
  if (eat('(')) {
    skip_blanks();
    if (item()) {
      while (true) {
        const std::size_t before = pos_;
        if (skip_blanks() == 0 || !item()) {
          pos_ = before;
          break;
        }
      }
    }
    skip_blanks();
    closed = eat(')');
  }
  if (!closed) {
    pos_ = start;
    failed_after_name_[start] |= kGroupFailed;
    return std::nullopt;
  }
  const std::string field = resolve_name(name);
  UserInputClause clause;
  for (auto& [sign, term] : items) {
    term.field_name = field;
    clause.children.push_back({sign, UserInputLeaf(std::move(term))});
  }
  return clause;
}

// Field name: name characters and then ":" directly. The first may not be "-"; a
// backslash before a special character makes that character part of the name.
std::optional<NameSpan> Parser::field_name() {
  if (at_end()) return std::nullopt;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
  std::size_t rest = 0;
  if (byte(pos_) == '\\' && pos_ + 1 < text_.size() && is_field_special(byte(pos_ + 1))) {
    rest = pos_ + 2;
  } else if (is_field_special(byte(pos_)) || byte(pos_) == '-') {
    return std::nullopt;
  } else {
    rest = pos_ + decode_at(text_, pos_).length;
  }
  const std::size_t end = name_run_end_[rest];
  if (end == text_.size() || text_[end] != ':') return std::nullopt;
  const NameSpan name{pos_, end};
  pos_ = end + 1;
  return name;
}

std::string Parser::resolve_name(const NameSpan& name) const {
  std::string out;
  for (std::size_t i = name.begin; i < name.end; ++i) {
    if (text_[i] == '\\' && i + 1 < name.end && is_field_special(static_cast<unsigned char>(text_[i + 1]))) ++i;
    out += text_[i];
  }
  return out;
}

// Term or phrase: a simple term, then directly "*" (prefix) or "~" and a 32-bit slop.
std::optional<UserInputTerm> Parser::term_or_phrase() {
  std::optional<SimpleTerm> simple = simple_term();
  if (!simple) return std::nullopt;
  UserInputTerm term{std::nullopt, std::move(simple->text), simple->quote_kind};
  if (eat('*')) {
    term.prefix = true;
  } else if (at('~')) {
    const std::size_t start = pos_++;
    const std::size_t digits = skip_digits();
    std::uint32_t slop = 0;
    const char* first = text_.data() + start + 1;
    if (digits == 0 || std::from_chars(first, first + digits, slop).ec != std::errc{}) {
      pos_ = start;
    } else {
      term.slop = slop;
    }
  }
  return term;
}

// Simple term: a negative number, a single- or double-quoted phrase, or a word.
std::optional<SimpleTerm> Parser::simple_term() {
  if (std::optional<std::string> number = negative_number()) return SimpleTerm{std::move(*number), QuoteKind::Unquoted};
  if (std::optional<std::string> phrase = quoted('\'')) return SimpleTerm{std::move(*phrase), QuoteKind::Single};
  if (std::optional<std::string> phrase = quoted('"')) return SimpleTerm{std::move(*phrase), QuoteKind::Double};
  if (std::optional<std::string> text = word()) return SimpleTerm{std::move(*text), QuoteKind::Unquoted};
  return std::nullopt;
}

// "-", digits, ("." digits)?; the text keeps the minus sign.
std::optional<std::string> Parser::negative_number() {
  const std::size_t start = pos_;
  if (!eat('-') || skip_digits() == 0) {
    pos_ = start;
    return std::nullopt;
  }
  const std::size_t integer_end = pos_;
  if (eat('.') && skip_digits() == 0) pos_ = integer_end;
  return std::string(text_.substr(start, pos_ - start));
}

// A quoted phrase; a backslash keeps the character after it.
std::optional<std::string> Parser::quoted(char quote) {
  const std::size_t start = pos_;
  if (!eat(quote)) return std::nullopt;
  // Every quote inside a phrase that never closes is escaped, and reading from it would
  // fall in step with the first reading: it cannot close either.
  std::size_t& unclosed = quote == '"' ? unclosed_double_ : unclosed_single_;
  std::string phrase;
  // Bytewise: in valid UTF-8 the quote and the backslash never occur inside a character.
  while (start < unclosed && !at_end()) {
    const char c = text_[pos_++];
    if (c == quote) return phrase;
    if (c == '\\' && !at_end()) {
      phrase += text_[pos_++];
    } else {
      phrase += c;
    }
  }
  unclosed = std::min(unclosed, start);
  pos_ = start;
  return std::nullopt;
}

// A word start character, then word characters; the operator words are not words.
std::optional<std::string> Parser::word() {
  if (at_end() || !detail::is_word_start(decode_at(text_, pos_).code)) return std::nullopt;
  const std::size_t start = pos_;
  pos_ += decode_at(text_, pos_).length;
  while (!at_end()) {
    const detail::Char c = decode_at(text_, pos_);
    if (!detail::is_word_continuation(c.code)) break;
    pos_ += c.length;
  }
  const std::string_view text = text_.substr(start, pos_ - start);
  if (text == "OR" || text == "AND" || text == "NOT" || text == "IN") {
    pos_ = start;
    return std::nullopt;
  }
  return std::string(text);
}

// Range: blanks?, an operator among ">=" "<=" "<" ">", blanks?, a value; or, with no blank
// before, "[" or "{", blanks?, value, blanks, TO, blanks, value, blanks?, "]" or "}".
std::optional<RangeLeaf> Parser::range() {
  const std::size_t start = pos_;
  skip_blanks();
  using Kind = RangeBoundText::Kind;
  struct OneSided {
    std::string_view op;
    Kind lower;
    Kind upper;
  };
  static constexpr OneSided kOneSided[] = {{">=", Kind::Inclusive, Kind::Unbounded},
                                           {"<=", Kind::Unbounded, Kind::Inclusive},
                                           {"<", Kind::Unbounded, Kind::Exclusive},
                                           {">", Kind::Exclusive, Kind::Unbounded}};
  for (const OneSided& form : kOneSided) {
    if (!eat(form.op)) continue;
    skip_blanks();
    std::optional<std::string> value = range_value();
    if (!value) break;
    // A "*" here stays text.
    const auto bound = [&](Kind kind) { return RangeBoundText{kind, kind == Kind::Unbounded ? "" : *value}; };
    return RangeLeaf{std::nullopt, bound(form.lower), bound(form.upper)};
  }
  pos_ = start;

  if (!at('[') && !at('{')) return std::nullopt;
  const bool lower_inclusive = text_[pos_++] == '[';
  skip_blanks();
  std::optional<std::string> lower = range_value();
  std::optional<std::string> upper;
  if (lower && skip_blanks() > 0 && eat("TO") && skip_blanks() > 0) upper = range_value();
  if (upper) skip_blanks();
  if (!upper || (!at(']') && !at('}'))) {
    pos_ = start;
    return std::nullopt;
  }
  const bool upper_inclusive = text_[pos_++] == ']';
  const auto bound = [](std::string text, bool inclusive) {
    if (text == "*") return RangeBoundText::unbounded();
    return inclusive ? RangeBoundText::inclusive(std::move(text)) : RangeBoundText::exclusive(std::move(text));
  };
  return RangeLeaf{std::nullopt, bound(std::move(*lower), lower_inclusive), bound(std::move(*upper), upper_inclusive)};
}

// Range value: a negative number, a range word, or "*" (itself a range word).
std::optional<std::string> Parser::range_value() {
  if (std::optional<std::string> number = negative_number()) return number;
  if (at_end() || !detail::is_range_word_start(decode_at(text_, pos_).code)) return std::nullopt;
  const std::size_t start = pos_;
  pos_ += decode_at(text_, pos_).length;
  while (!at_end()) {
    const detail::Char c = decode_at(text_, pos_);
    if (!detail::is_range_word_continuation(c.code)) break;
    pos_ += c.length;
  }
  return std::string(text_.substr(start, pos_ - start));
}

// Set: blanks?, IN, blanks, "[", blanks?, simple terms separated by blanks, blanks?, "]".
std::optional<SetLeaf> Parser::set() {
  const std::size_t start = pos_;
  skip_blanks();
  if (!eat("IN") || skip_blanks() == 0 || !eat('[')) {
    pos_ = start;
    return std::nullopt;
  }
  skip_blanks();
  SetLeaf set;
  if (std::optional<SimpleTerm> term = simple_term()) {
    set.elements.push_back(std::move(term->text));
    while (true) {
      const std::size_t before = pos_;
      if (skip_blanks() == 0 || !(term = simple_term())) {
        pos_ = before;
        break;
      }
      set.elements.push_back(std::move(term->text));
    }
  }
  skip_blanks();
  if (!eat(']')) {
    pos_ = start;
    return std::nullopt;
  }
  return set;
}

// Exists marker: blanks?, "*".
bool Parser::exists() {
  const std::size_t start = pos_;
  skip_blanks();
  if (eat('*')) return true;
  pos_ = start;
  return false;
}

}  // namespace

std::optional<UserInputAst> parse_query(std::string_view text) {
  if (!kerrix_common::is_valid_utf8(text)) return std::nullopt;
  return Parser(text).parse();
}

}  // namespace kerrix_query_grammar
