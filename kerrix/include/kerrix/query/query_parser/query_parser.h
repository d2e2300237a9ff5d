// Query text to query objects for one schema, in three stages: the grammar reads the text
// into a user-input tree; the tree is resolved against the schema (fields, analyzers,
// typed values, default occurrences) into a `ResolvedAst`; the resolved tree becomes
// queries.
//
//   QueryParser parser(schema, {content, signature}, index.tokenizers());
//   auto parsed = parser.parse_query("retry limit -test");
//   if (!parsed.ok()) return parsed.error().message();   // e.g. "Field does not exist: 'title'"
//   std::unique_ptr<Query> query = std::move(parsed).take();
//
// Only the first error of a text is returned (depth first, left to right), never a partial
// query. A parser holds its settings and shared handles; `parse_query` only reads them, so
// one parser may serve several threads once set up.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix/query/query.h"
#include "kerrix/query/query_parser/resolved_ast.h"
#include "kerrix/schema/schema.h"
#include "kerrix/tokenizer/tokenizer_manager.h"
#include "kerrix_query_grammar/query_parser_error.h"

namespace kerrix {

using kerrix_query_grammar::QueryParserError;

// A value, or the error that stopped it.
template <typename T>
class OrParserError {
 public:
  OrParserError(T value) : outcome_(std::move(value)) {}                  // NOLINT: implicit by design
  OrParserError(QueryParserError error) : outcome_(std::move(error)) {}  // NOLINT
  [[nodiscard]] bool ok() const { return outcome_.index() == 0; }
  // Only when ok().
  [[nodiscard]] const T& value() const { return std::get<0>(outcome_); }
  [[nodiscard]] T take() && { return std::move(std::get<0>(outcome_)); }
  // Only when not ok().
  [[nodiscard]] const QueryParserError& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, QueryParserError> outcome_;
};

// The settings of the fuzzy term queries that the terms of a field become.
struct FuzzySettings {
  uint8_t distance = 1;                 // Levenshtein distance allowed; default 1
  bool transposition_cost_one = true;   // a swap of two neighbours counts 1; default true
  bool prefix = false;                  // the term matches as a prefix; default false
};

class QueryParser {
 public:
  // `default_fields` are searched, in this order, by literals that name no field.
  QueryParser(Schema schema, std::vector<Field> default_fields, TokenizerManager tokenizers);

  // Clauses whose occurrence the text leaves open become Must instead of Should.
  void set_conjunction_by_default(bool conjunction = true) { conjunction_by_default_ = conjunction; }
  // The literals of `field` are boosted by `boost` (1.0 unless set).
  void set_field_boost(Field field, float boost) { field_boosts_[field] = boost; }
  // The terms of `field` become fuzzy term queries.
  void set_field_fuzzy(Field field, FuzzySettings settings) { fuzzy_[field] = settings; }

  [[nodiscard]] OrParserError<std::unique_ptr<Query>> parse_query(std::string_view text) const;
  // The first two stages and the all-negative test: the resolved tree or the first error.
  [[nodiscard]] OrParserError<ResolvedAst> resolve_query(std::string_view text) const;
  // The last stage: the queries of a resolved tree (EmptyQuery when nothing is left of it).
  [[nodiscard]] std::unique_ptr<Query> convert(const ResolvedAst& ast) const;

 private:
  friend class Resolver;
  friend class Converter;

  Schema schema_;
  std::vector<Field> default_fields_;
  TokenizerManager tokenizers_;
  bool conjunction_by_default_ = false;
  std::map<Field, float> field_boosts_;
  std::map<Field, FuzzySettings> fuzzy_;
};

}  // namespace kerrix
