/*
 * Turns query text into a Query in three stages: the grammar builds a tree of user input, Resolver
 * checks it against the schema and turns texts into terms, and Converter maps the resolved tree to
 * query objects. Resolver and Converter borrow the QueryParser for the length of one call and read
 * its settings, such as default fields, boosts and fuzzy fields. Errors are reported by the first
 * two stages. Resolving goes on past an error, but resolve_query then returns the error and not
 * the tree.
 */
#include "kerrix/query/query_parser/query_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "kerrix/query/all_query.h"
#include "kerrix/query/boolean_query/boolean_query.h"
#include "kerrix/query/boost_query.h"
#include "kerrix/query/fuzzy_term_query.h"
#include "kerrix/query/phrase_prefix_query/phrase_prefix_query.h"
#include "kerrix/query/phrase_query/phrase_query.h"
#include "kerrix/query/range_query/range_query.h"
#include "kerrix/query/term_query/term_query.h"
#include "kerrix/query/term_set_query.h"
#include "kerrix_query_grammar/query_grammar.h"
#include "literals.h"

namespace kerrix {

namespace grammar = kerrix_query_grammar;
using query_parser_internal::Target;

// Stage two: the user-input tree against the parser's schema. Keeps the first error of a
// depth-first, left-to-right walk and goes on after it; the walk's depth is the grammar's
// nesting, at most grammar::kMaxNestingDepth levels.
class Resolver {
 public:
  explicit Resolver(const QueryParser& parser) : parser_(parser) {}

  [[nodiscard]] ResolvedAst resolve(const grammar::UserInputAst& ast) {
    if (const grammar::UserInputClause* clause = ast.clause()) {
      std::vector<std::pair<grammar::Occur, ResolvedAst>> children;
      children.reserve(clause->children.size());
      for (const grammar::ClauseChild& child : clause->children) {
        // An operator given in the query wins; the parser's default fills in only where the
        // grammar left none.
        const grammar::Occur occur = child.occur.value_or(parser_.conjunction_by_default_ ? grammar::Occur::Must : grammar::Occur::Should);
        children.emplace_back(occur, resolve(child.ast));
      }
      return ResolvedAst::clause(std::move(children));
    }
    if (const grammar::UserInputBoost* boost = ast.boost()) {
      return boosted(resolve(*boost->child), to_float(boost->factor));
    }
    // A leaf that failed, or a range open at both ends, becomes a default ResolvedAst, so the tree
    // keeps its shape and the walk can go on.
    return resolve_leaf(*ast.leaf()).value_or(ResolvedAst());
  }

  // The first error met, if any.
  std::optional<QueryParserError>& error() { return error_; }
  void report(QueryParserError error) {
    if (!error_) error_ = std::move(error);
  }

 private:
  // Doubles beyond the float range become infinities (a plain conversion is undefined).
  [[nodiscard]] static float to_float(double factor) {
    // 1e39 lies beyond the largest float and gives infinity, -1e39 gives minus infinity. NaN
    // compares false and goes through the cast below.
    if (std::abs(factor) > std::numeric_limits<float>::max()) {
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(factor) ? -1 : 1));
    }
    return static_cast<float>(factor);
  }

  // Factors within the 32-bit epsilon of 1 make no boost node.
  [[nodiscard]] static ResolvedAst boosted(ResolvedAst child, float factor) {
    // A factor of 1 returns the child itself, which spares Converter a BoostQuery and lets an
    // empty clause still be dropped.
    if (std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon()) return child;
    return ResolvedAst::boost(std::move(child), factor);
  }

  std::optional<ResolvedAst> resolve_leaf(const grammar::UserInputLeaf& leaf) {
    if (const auto* term = std::get_if<grammar::UserInputTerm>(&leaf)) return resolve_literal(*term);
    if (std::holds_alternative<grammar::AllLeaf>(leaf)) return ResolvedAst::leaf(ResolvedAll{});
    if (const auto* range = std::get_if<grammar::RangeLeaf>(&leaf)) return resolve_range(*range);
    if (const auto* set = std::get_if<grammar::SetLeaf>(&leaf)) return resolve_set(*set);
    // Reached by whatever leaf is not handled above, so a kind added to the grammar would be
    // reported as an exists query until it gets its own line.
    report(QueryParserError::exists_query());
    return std::nullopt;
  }

  // The targets of a literal; none (with its error reported) when there is none.
  std::vector<Target> targets_of(const grammar::UserInputTerm& term) {
    // Targets hold views of the term's strings, so the term must outlive the returned list.
    std::vector<Target> targets;
    if (!term.field_name) {
      if (parser_.default_fields_.empty()) report(QueryParserError::NoDefaultFieldDeclared{});
      for (Field field : parser_.default_fields_) targets.push_back({field, {}, term.phrase});
      return targets;
    }
    const std::string& name = *term.field_name;
    if (auto found = parser_.schema_.find_field(name)) {
      targets.push_back({found->first, found->second, term.phrase});
      return targets;
    }
    // A name the schema does not hold may be a path inside a JSON default field.
    for (Field field : parser_.default_fields_) {
      const FieldEntry& entry = parser_.schema_.get_field_entry(field);
      if (entry.field_type.kind() == FieldKind::JsonObject && entry.is_indexed()) {
        // The whole name becomes the path: "user.id" with a JSON default field "attrs" is looked
        // up as the path "user.id" inside "attrs". Two such fields give two targets.
        targets.push_back({field, name, term.phrase});
      }
    }
    if (targets.empty()) report(QueryParserError::FieldDoesNotExist{name});
    return targets;
  }

  std::optional<ResolvedAst> resolve_literal(const grammar::UserInputTerm& term) {
    std::vector<ResolvedAst> trees;
    for (const Target& target : targets_of(term)) {
      auto literals = query_parser_internal::literals_of(parser_.schema_, parser_.tokenizers_, target, term.slop,
                                                         term.prefix);
      if (auto* error = std::get_if<QueryParserError>(&literals)) {
        report(std::move(*error));
        // One field that cannot read the text fails the whole query, even if other default fields
        // can, because resolve_query returns the reported error: "abc" on a U64 default field
        // beside a text field is such a case.
        continue;
      }
      const auto boost = parser_.field_boosts_.find(target.field);
      const float factor = boost == parser_.field_boosts_.end() ? 1.0f : boost->second;
      for (ResolvedLeaf& leaf : std::get<std::vector<ResolvedLeaf>>(literals)) {
        // The boost goes on each leaf and not on the clause below, since the targets may have
        // different factors.
        trees.push_back(boosted(ResolvedAst::leaf(std::move(leaf)), factor));
      }
    }
    // One tree goes back bare. Several become alternatives: "hello" on default fields title and
    // body, one token each, gives a Should clause of two. No tree gives a clause without children,
    // which Converter drops.
    if (trees.size() == 1) return std::move(trees[0]);
    std::vector<std::pair<grammar::Occur, ResolvedAst>> children;
    children.reserve(trees.size());
    for (ResolvedAst& tree : trees) children.emplace_back(grammar::Occur::Should, std::move(tree));
    return ResolvedAst::clause(std::move(children));
  }

  // The field of a range or set; none (with its error reported) when there is none.
  std::optional<std::pair<Field, std::string_view>> field_of(const std::optional<std::string>& name,
                                                             QueryParserError without_field) {
    if (!name) {
      report(std::move(without_field));
      return std::nullopt;
    }
    auto found = parser_.schema_.find_field(*name);
    if (!found) report(QueryParserError::FieldDoesNotExist{*name});
    return found;
  }

  // A failing bound is reported and counts as unbounded.
  ResolvedBound bound_of(Field field, std::string_view path, const grammar::RangeBoundText& bound) {
    using Kind = grammar::RangeBoundText::Kind;
    // The text "*" is open whatever the bracket, so a lone star cannot serve as a bound value.
    if (bound.kind == Kind::Unbounded || bound.text == "*") return ResolvedBound::unbounded();
    auto term = query_parser_internal::boundary_term(parser_.schema_, parser_.tokenizers_, {field, path, bound.text});
    if (auto* error = std::get_if<QueryParserError>(&term)) {
      report(std::move(*error));
      return ResolvedBound::unbounded();
    }
    return {bound.kind == Kind::Inclusive ? ResolvedBound::Kind::Included : ResolvedBound::Kind::Excluded,
            std::move(std::get<Term>(term))};
  }

  std::optional<ResolvedAst> resolve_range(const grammar::RangeLeaf& range) {
    const auto field = field_of(range.field, QueryParserError::range_without_field());
    if (!field) return std::nullopt;
    const FieldEntry& entry = parser_.schema_.get_field_entry(field->first);
    // Braces fix the order of evaluation from left to right, so when both bounds fail, the error
    // of the lower one is kept.
    ResolvedRange resolved{entry.name, entry.field_type.value_type(), bound_of(field->first, field->second, range.lower),
                           bound_of(field->first, field->second, range.upper)};
    // Reached by "* TO *" and also when failed bounds left nothing; in the latter case the error
    // is already reported.
    if (resolved.lower.is_unbounded() && resolved.upper.is_unbounded()) return std::nullopt;
    return ResolvedAst::leaf(std::move(resolved));
  }

  std::optional<ResolvedAst> resolve_set(const grammar::SetLeaf& set) {
    const auto field = field_of(set.field, QueryParserError::set_without_field());
    if (!field) return std::nullopt;
    ResolvedSet resolved{field->first, parser_.schema_.get_field_entry(field->first).field_type.value_type(), {}};
    for (const std::string& element : set.elements) {
      auto term = query_parser_internal::boundary_term(parser_.schema_, parser_.tokenizers_,
                                                       {field->first, field->second, element});
      if (auto* error = std::get_if<QueryParserError>(&term)) {
        report(std::move(*error));
      } else {
        resolved.elements.push_back(std::move(std::get<Term>(term)));
      }
    }
    return ResolvedAst::leaf(std::move(resolved));
  }

  const QueryParser& parser_;
  std::optional<QueryParserError> error_;
};

namespace {

Occur boolean_occur(grammar::Occur occur) {
  switch (occur) {
    case grammar::Occur::Should: return Occur::Should;
    case grammar::Occur::Must: return Occur::Must;
    case grammar::Occur::MustNot: return Occur::MustNot;
  }
  return Occur::Should;
}

Bound<std::string> value_bound(const ResolvedBound& bound) {
  switch (bound.kind) {
    // The term is dereferenced only for the two bounded kinds, for which bound_of has filled it
    // in.
    case ResolvedBound::Kind::Included: return Bound<std::string>::included(std::string(bound.term->value_bytes()));
    case ResolvedBound::Kind::Excluded: return Bound<std::string>::excluded(std::string(bound.term->value_bytes()));
    case ResolvedBound::Kind::Unbounded: break;
  }
  return Bound<std::string>::unbounded();
}

}  // namespace

// Stage three: the queries of a resolved tree. Clauses left without children are dropped
// (nullptr here), the inside of a boost becomes EmptyQuery when nothing is left of it.
class Converter {
 public:
  explicit Converter(const QueryParser& parser) : parser_(parser) {}

  [[nodiscard]] std::unique_ptr<Query> convert(const ResolvedAst& ast) const {
    if (const ResolvedClause* clause = ast.as_clause()) {
      std::vector<BooleanQuery::Clause> clauses;
      for (const auto& [occur, child] : clause->children) {
        // An empty child is dropped whatever its occur: a Must clause with nothing in it does not
        // stop the parent from matching, the other children decide.
        if (std::unique_ptr<Query> query = convert(child)) clauses.emplace_back(boolean_occur(occur), std::move(query));
      }
      if (clauses.empty()) return nullptr;
      return std::make_unique<BooleanQuery>(std::move(clauses));
    }
    if (const ResolvedBoost* boost = ast.as_boost()) {
      std::unique_ptr<Query> inner = convert(*boost->child);
      // The result of a boost is not null, so unlike a bare empty clause a boosted one stays in
      // its parent: under Must it is kept as a boosted EmptyQuery.
      if (!inner) inner = std::make_unique<EmptyQuery>();
      return std::make_unique<BoostQuery>(std::move(inner), boost->factor);
    }
    // Overload resolution picks the leaf_query for the alternative held; a new ResolvedLeaf
    // alternative needs an overload of its own.
    return std::visit([this](const auto& leaf) { return leaf_query(leaf); }, *ast.as_leaf());
  }

 private:
  [[nodiscard]] std::unique_ptr<Query> leaf_query(const Term& term) const {
    // Fuzzy settings go by field and apply to single terms only; phrases, ranges and sets do not
    // look them up.
    if (auto fuzzy = parser_.fuzzy_.find(term.field()); fuzzy != parser_.fuzzy_.end()) {
      const FuzzySettings& settings = fuzzy->second;
      return std::make_unique<FuzzyTermQuery>(term, settings.distance, settings.transposition_cost_one, settings.prefix);
    }
    return std::make_unique<TermQuery>(term, IndexRecordOption::WithFreqs);
  }
  [[nodiscard]] std::unique_ptr<Query> leaf_query(const ResolvedPhrase& phrase) const {
    // Both phrase queries take (position, term) pairs, at least two when the literal readers built
    // the phrase. The prefix form is given no slop.
    if (phrase.prefix) return std::make_unique<PhrasePrefixQuery>(PhrasePrefixQuery::new_with_offset(phrase.terms));
    return std::make_unique<PhraseQuery>(PhraseQuery::new_with_offset_and_slop(phrase.terms, phrase.slop));
  }
  [[nodiscard]] std::unique_ptr<Query> leaf_query(const ResolvedRange& range) const {
    return std::make_unique<RangeQuery>(range.field_name, range.value_type, value_bound(range.lower),
                                        value_bound(range.upper));
  }
  [[nodiscard]] std::unique_ptr<Query> leaf_query(const ResolvedSet& set) const {
    return std::make_unique<TermSetQuery>(set.elements);
  }
  [[nodiscard]] std::unique_ptr<Query> leaf_query(const ResolvedAll&) const { return std::make_unique<AllQuery>(); }

  const QueryParser& parser_;
};

QueryParser::QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(std::move(tokenizers)) {}

OrParserError<ResolvedAst> QueryParser::resolve_query(std::string_view text) const {
  std::optional<grammar::UserInputAst> user_input = grammar::parse_query(text);
  if (!user_input) return QueryParserError(QueryParserError::SyntaxError{std::string(text)});
  Resolver resolver(*this);
  ResolvedAst resolved = resolver.resolve(*user_input);
  // is_all_negative also holds for a clause without children, so that case is excluded: text that
  // analyzes to nothing is no error and ends as an EmptyQuery. As report keeps the first error, an
  // earlier one still wins.
  if (!resolved.is_empty_clause() && is_all_negative(resolved)) {
    resolver.report(QueryParserError::AllButQueryForbidden{});
  }
  if (resolver.error()) return std::move(*resolver.error());
  return resolved;
}

OrParserError<std::unique_ptr<Query>> QueryParser::parse_query(std::string_view text) const {
  OrParserError<ResolvedAst> resolved = resolve_query(text);
  if (!resolved.ok()) return resolved.error();
  return convert(resolved.value());
}

std::unique_ptr<Query> QueryParser::convert(const ResolvedAst& ast) const {
  std::unique_ptr<Query> query = Converter(*this).convert(ast);
  // Callers get a query object even when the whole tree came to nothing.
  if (!query) return std::make_unique<EmptyQuery>();
  return query;
}

}  // namespace kerrix
