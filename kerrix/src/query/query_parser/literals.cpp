/*
 * Reads one literal text against one schema field and gives back index terms or a
 * QueryParserError. Fields of typed kinds go through the literal readers and yield exactly one
 * term. Text and JSON fields go through the field's analyzer, where the number of tokens decides
 * between no leaf, a term and a phrase. literals_of serves words and phrases; boundary_term serves
 * range bounds and set elements and insists on a single term. The first failure ends the call.
 */
#include "literals.h"

#include <optional>
#include <string>
#include <utility>

#include "kerrix/core/json_term_writer.h"
#include "kerrix/query/query_parser/literal_readers.h"
#include "kerrix/schema/facet.h"

namespace kerrix::query_parser_internal {
namespace {

using Error = QueryParserError;
using Leaves = std::vector<ResolvedLeaf>;

// The term of a field of a typed kind (not text, not JSON), or why `text` does not read.
std::variant<Term, Error> typed_term(Field field, const FieldEntry& entry, std::string_view text) {
  // A kind added to FieldKind needs a case here, or its literals would be reported as not indexed.
  switch (entry.field_type.kind()) {
    case FieldKind::U64: {
      auto value = read_u64(text);
      if (auto* kind = std::get_if<IntErrorKind>(&value)) return Error(Error::ExpectedInt{*kind, std::string(text)});
      return Term::from_field_u64(field, std::get<uint64_t>(value));
    }
    case FieldKind::I64: {
      auto value = read_i64(text);
      if (auto* kind = std::get_if<IntErrorKind>(&value)) return Error(Error::ExpectedInt{*kind, std::string(text)});
      return Term::from_field_i64(field, std::get<int64_t>(value));
    }
    case FieldKind::F64: {
      double value = 0;
      if (!read_f64(text, value)) return Error(Error::ExpectedFloat{std::string(text)});
      return Term::from_field_f64(field, value);
    }
    case FieldKind::Bool: {
      bool value = false;
      if (!read_bool(text, value)) return Error(Error::ExpectedBool{});
      return Term::from_field_bool(field, value);
    }
    case FieldKind::Date: {
      auto value = read_date(text);
      if (auto* error = std::get_if<DateParseError>(&value)) return Error(Error::DateFormatError{*error});
      return Term::from_field_date(field, std::get<kerrix_common::DateTime>(value));
    }
    case FieldKind::Facet: {
      // Facet::from_text signals bad text by throwing, unlike the readers above; the catch turns
      // that into a returned error like the rest.
      try {
        return Term::from_field_type_and_bytes(field, Type::Facet, Facet::from_text(text).encoded());
      } catch (const FacetParseError& error) {
        return Error(Error::FacetFormatError{{error.text()}});
      }
    }
    case FieldKind::Bytes: {
      auto value = decode_base64(text);
      if (auto* error = std::get_if<Base64DecodeError>(&value)) return Error(Error::ExpectedBase64{*error});
      return Term::from_field_type_and_bytes(field, Type::Bytes, std::get<std::string>(value));
    }
    case FieldKind::IpAddr: {
      auto value = read_ip_addr(text);
      if (auto* error = std::get_if<IpParseError>(&value)) return Error(Error::IpFormatError{*error});
      return Term::from_field_ip_addr(field, std::get<Ipv6Addr>(value));
    }
    case FieldKind::Text:
    case FieldKind::JsonObject: break;
  }
  return Error(Error::FieldNotIndexed{entry.name});  // not reached: text and JSON are read by their callers
}

// The analyzer's indexing options of a text or JSON field; none when it has none.
const TextFieldIndexing* text_indexing(const FieldEntry& entry) {
  // The pointer leads into `entry` and is good only as long as the entry is. Callers dereference
  // it unchecked, so they must first make sure that the field is indexed.
  const FieldType& type = entry.field_type;
  if (type.kind() == FieldKind::Text) {
    const auto& indexing = type.as<TextOptions>().indexing;
    return indexing ? &*indexing : nullptr;
  }
  if (type.kind() == FieldKind::JsonObject) {
    const auto& indexing = type.as<JsonObjectOptions>().indexing;
    return indexing ? &*indexing : nullptr;
  }
  return nullptr;
}

std::variant<TextAnalyzer, Error> analyzer_of(const TokenizerManager& tokenizers, const FieldEntry& entry,
                                              const TextFieldIndexing& indexing) {
  if (auto analyzer = tokenizers.get(indexing.tokenizer)) return std::move(*analyzer);
  return Error(Error::UnknownTokenizer{indexing.tokenizer, entry.name});
}

// Every token of `text` as (position, the term `make` builds from the token's text).
template <typename MakeTerm>
std::vector<std::pair<uint32_t, Term>> tokens_of(TextAnalyzer& analyzer, std::string_view text, MakeTerm make) {
  std::vector<std::pair<uint32_t, Term>> terms;
  auto stream = analyzer.token_stream(text);
  // Positions are the analyzer's own, not a running index: tokens that arrive with positions 0 and
  // 2 keep that gap in a phrase.
  stream->process(
      [&](const Token& token) { terms.emplace_back(static_cast<uint32_t>(token.position), make(token.text)); });
  return terms;
}

std::variant<Leaves, Error> text_literals(const TokenizerManager& tokenizers, const Target& target,
                                          const FieldEntry& entry, const TextFieldIndexing& indexing, uint32_t slop,
                                          bool prefix) {
  auto analyzer = analyzer_of(tokenizers, entry, indexing);
  if (auto* error = std::get_if<Error>(&analyzer)) return std::move(*error);
  auto terms = tokens_of(std::get<TextAnalyzer>(analyzer), target.text,
                         [&](std::string_view token) { return Term::from_field_text(target.field, token); });
  // This comes before the empty case, so a prefix phrase that analyzes to no token is an error
  // too, whereas a plain one gives an empty list.
  if (terms.size() <= 1 && prefix) {
    return Error(Error::PhrasePrefixRequiresAtLeastTwoTerms{std::string(target.text), indexing.tokenizer});
  }
  Leaves leaves;
  // A single token needs no positions, so a quoted word works on a field indexed without them; its
  // slop is dropped.
  if (terms.size() == 1) {
    leaves.emplace_back(std::move(terms[0].second));
  } else if (terms.size() > 1) {
    // Matching a phrase compares token positions, which the index must have recorded.
    if (indexing.record != IndexRecordOption::WithFreqsAndPositions) {
      return Error(Error::FieldDoesNotHavePositionsIndexed{entry.name});
    }
    leaves.emplace_back(ResolvedPhrase{std::move(terms), slop, prefix});
  }
  return leaves;
}

std::variant<Leaves, Error> json_literals(const TokenizerManager& tokenizers, const Target& target,
                                          const FieldEntry& entry, const TextFieldIndexing& indexing) {
  auto analyzer = analyzer_of(tokenizers, entry, indexing);
  if (auto* error = std::get_if<Error>(&analyzer)) return std::move(*error);
  Term path_term = Term::with_capacity(target.path.size() + target.text.size() + 2);
  JsonTermWriter writer = JsonTermWriter::from_field_and_json_path(
      target.field, target.path, entry.field_type.as<JsonObjectOptions>().expand_dots_enabled, path_term);
  Leaves leaves;
  // Text that converts to a typed value gives a leaf of its own next to the string leaf or phrase,
  // and the resolver joins them as alternatives. The conversion works on the still open path, so
  // it comes before close_path_and_set_type.
  if (std::optional<Term> typed = convert_to_fast_value_and_get_term(writer, target.text)) {
    leaves.emplace_back(std::move(*typed));
  }
  // From here path_term is the prefix of the string terms. The lambda copies it for each token, so
  // that tokens do not pile up in one term.
  writer.close_path_and_set_type(Type::Str);
  auto terms = tokens_of(std::get<TextAnalyzer>(analyzer), target.text, [&](std::string_view token) {
    Term term = path_term;
    term.append_bytes(token);
    return term;
  });
  if (terms.size() <= 1) {
    // Without tokens the list holds just the typed leaf, if there is one.
    for (auto& [position, term] : terms) leaves.emplace_back(std::move(term));
  } else if (indexing.record == IndexRecordOption::WithFreqsAndPositions) {
    leaves.emplace_back(ResolvedPhrase{std::move(terms), 0, false});
  } else {
    return Error(Error::FieldDoesNotHavePositionsIndexed{entry.name});
  }
  return leaves;
}

// Bounds and elements accept fast fields of these kinds even when they are not indexed.
bool is_fast_value_kind(FieldKind kind) {
  // Text, facet, bytes and JSON are left out: for them boundary_term demands an index, which it
  // relies on when it dereferences a text field's indexing options.
  switch (kind) {
    case FieldKind::U64:
    case FieldKind::I64:
    case FieldKind::F64:
    case FieldKind::Bool:
    case FieldKind::Date:
    case FieldKind::IpAddr: return true;
    default: return false;
  }
}

}  // namespace

std::variant<Leaves, Error> literals_of(const Schema& schema, const TokenizerManager& tokenizers, const Target& target,
                                        uint32_t slop, bool prefix) {
  const FieldEntry& entry = schema.get_field_entry(target.field);
  // Being fast is not enough here: words and phrases need the index, whereas boundary_term also
  // accepts some fast fields.
  if (!entry.is_indexed()) return Error(Error::FieldNotIndexed{entry.name});
  const FieldKind kind = entry.field_type.kind();
  if (kind != FieldKind::JsonObject && !target.path.empty()) {
    // Only JSON fields take a path, so the error gives the name with its path: "x" on the field
    // "title" is reported as "title.x".
    return Error(Error::FieldDoesNotExist{entry.name + "." + std::string(target.path)});
  }
  if (kind == FieldKind::Text) return text_literals(tokenizers, target, entry, *text_indexing(entry), slop, prefix);
  if (kind == FieldKind::JsonObject) return json_literals(tokenizers, target, entry, *text_indexing(entry));
  auto term = typed_term(target.field, entry, target.text);
  if (auto* error = std::get_if<Error>(&term)) return std::move(*error);
  Leaves leaves;
  leaves.emplace_back(std::move(std::get<Term>(term)));
  return leaves;
}

std::variant<Term, Error> boundary_term(const Schema& schema, const TokenizerManager& tokenizers,
                                        const Target& target) {
  const FieldEntry& entry = schema.get_field_entry(target.field);
  const FieldKind kind = entry.field_type.kind();
  if (!entry.is_indexed() && !(entry.is_fast() && is_fast_value_kind(kind))) {
    return Error(Error::FieldNotIndexed{entry.name});
  }
  // Tested before the path, so a JSON field gets the range error whether or not a path was given.
  if (kind == FieldKind::JsonObject) return Error::range_on_json_field();
  if (!target.path.empty()) return Error::json_path_not_supported(entry.name);
  if (kind != FieldKind::Text) return typed_term(target.field, entry, target.text);
  const TextFieldIndexing& indexing = *text_indexing(entry);
  auto analyzer = analyzer_of(tokenizers, entry, indexing);
  if (auto* error = std::get_if<Error>(&analyzer)) return std::move(*error);
  auto terms = tokens_of(std::get<TextAnalyzer>(analyzer), target.text,
                         [&](std::string_view token) { return Term::from_field_text(target.field, token); });
  // A bound must be one point in term order, so zero tokens fail as well as two; "new york" fails
  // if the analyzer splits it at the space.
  if (terms.size() != 1) return Error::bound_with_several_tokens(target.text);
  return std::move(terms[0].second);
}

}  // namespace kerrix::query_parser_internal
