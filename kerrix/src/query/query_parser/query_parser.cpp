#include "kerrix/query/query_parser/query_parser.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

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
        const grammar::Occur occur = child.occur.value_or(parser_.conjunction_by_default_ ? grammar::Occur::Must : grammar::Occur::Should);
        children.emplace_back(occur, resolve(child.ast));
      }
      return ResolvedAst::clause(std::move(children));
    }
    if (const grammar::UserInputBoost* boost = ast.boost()) {
      return boosted(resolve(*boost->child), to_float(boost->factor));
    }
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
    if (std::abs(factor) > std::numeric_limits<float>::max()) {
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(factor) ? -1 : 1));
    }
    return static_cast<float>(factor);
  }

  // Factors within the 32-bit epsilon of 1 make no boost node.
  [[nodiscard]] static ResolvedAst boosted(ResolvedAst child, float factor) {
    if (std::abs(factor - 1.0f) < std::numeric_limits<float>::epsilon()) return child;
    return ResolvedAst::boost(std::move(child), factor);
  }

  std::optional<ResolvedAst> resolve_leaf(const grammar::UserInputLeaf& leaf) {
    if (const auto* term = std::get_if<grammar::UserInputTerm>(&leaf)) return resolve_literal(*term);
    if (std::holds_alternative<grammar::AllLeaf>(leaf)) return ResolvedAst::leaf(ResolvedAll{});
    if (const auto* range = std::get_if<grammar::RangeLeaf>(&leaf)) return resolve_range(*range);
    if (const auto* set = std::get_if<grammar::SetLeaf>(&leaf)) return resolve_set(*set);
    report(QueryParserError::exists_query());
    return std::nullopt;
  }

  // The targets of a literal; none (with its error reported) when there is none.
  std::vector<Target> targets_of(const grammar::UserInputTerm& term) {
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
        continue;
      }
      const auto boost = parser_.field_boosts_.find(target.field);
      const float factor = boost == parser_.field_boosts_.end() ? 1.0f : boost->second;
      for (ResolvedLeaf& leaf : std::get<std::vector<ResolvedLeaf>>(literals)) {
        trees.push_back(boosted(ResolvedAst::leaf(std::move(leaf)), factor));
      }
    }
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
    ResolvedRange resolved{entry.name, entry.field_type.value_type(), bound_of(field->first, field->second, range.lower),
                           bound_of(field->first, field->second, range.upper)};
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

QueryParser::QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers)
    : schema_(std::move(schema)), default_fields_(std::move(default_fields)), tokenizers_(std::move(tokenizers)) {}

OrParserError<ResolvedAst> QueryParser::resolve_query(std::string_view text) const {
  std::optional<grammar::UserInputAst> user_input = grammar::parse_query(text);
  if (!user_input) return QueryParserError(QueryParserError::SyntaxError{std::string(text)});
  Resolver resolver(*this);
  ResolvedAst resolved = resolver.resolve(*user_input);
  if (!resolved.is_empty_clause() && is_all_negative(resolved)) {
    resolver.report(QueryParserError::AllButQueryForbidden{});
  }
  if (resolver.error()) return std::move(*resolver.error());
  return resolved;
}

}  // namespace kerrix
