/*
 * Turns query-parsing errors into text in two forms: a readable sentence for the person who typed
 * the query, and a diagnostic form that names the variant and shows its payload. An error is a
 * variant, and `message` and `debug_string` each visit it with their own stateless visitor, so the
 * two wordings live side by side and can differ. The factory functions build unsupported-query
 * errors with fixed or quoted texts, which then go through the same two visitors. Small helpers
 * spell out nested details, such as the reason an integer or base64 text was refused.
 */
#include "kerrix_query_grammar/query_parser_error.h"

#include <fmt/format.h>

#include "kerrix_common/debug_string.h"

namespace kerrix_query_grammar {
namespace {

// Used by the diagnostic form alone; the user's message words the kinds differently. The return
// after the switch covers a value outside the enumerators, and leaving `default` out lets a
// compiler warn when a new kind is not handled.
std::string_view int_kind_name(IntErrorKind kind) {
  switch (kind) {
    case IntErrorKind::Empty: return "Empty";
    case IntErrorKind::InvalidDigit: return "InvalidDigit";
    case IntErrorKind::PosOverflow: return "PosOverflow";
    case IntErrorKind::NegOverflow: return "NegOverflow";
  }
  return "InvalidDigit";
}

// Shared by both visitors so that the facet wording stays the same; the diagnostic form quotes the
// whole sentence, not just the facet text.
std::string facet_error(const FacetParseError& error) {
  return fmt::format("Failed to parse the facet string: '{}'", error.text);
}

// The user's message of each variant.
struct MessageOf {
  using E = QueryParserError;
  // The query text is appended as it stands, without quotes or escapes, so "a)" gives "Syntax
  // Error: a)". The diagnostic form is the one that escapes.
  std::string operator()(const E::SyntaxError& e) const { return "Syntax Error: " + e.query; }
  std::string operator()(const E::UnsupportedQuery& e) const { return "Unsupported query: " + e.message; }
  std::string operator()(const E::FieldDoesNotExist& e) const {
    return fmt::format("Field does not exist: '{}'", e.field);
  }
  // Overflow keeps its own wording because the text is a number, just out of range. `Empty` and
  // `InvalidDigit` leave the switch and share the last line, so an empty text reads "'' is not an
  // integer".
  std::string operator()(const E::ExpectedInt& e) const {
    switch (e.kind) {
      case IntErrorKind::PosOverflow: return fmt::format("'{}': the number is too large", e.text);
      case IntErrorKind::NegOverflow: return fmt::format("'{}': the number is too small", e.text);
      case IntErrorKind::Empty:
      case IntErrorKind::InvalidDigit: break;
    }
    return fmt::format("'{}' is not an integer", e.text);
  }
  // The detail comes from `Base64DecodeError::to_string`, the same text the diagnostic form uses,
  // so a change there alters both.
  std::string operator()(const E::ExpectedBase64& e) const {
    return fmt::format("Expected base64: '{}'", e.error.to_string());
  }
  std::string operator()(const E::ExpectedFloat& e) const {
    return fmt::format("'{}' is not a number", e.text);
  }
  std::string operator()(const E::ExpectedBool&) const { return "Expected a bool value: 'ParseBoolError'"; }
  std::string operator()(const E::AllButQueryForbidden&) const { return "Invalid query: Only excluding terms given"; }
  std::string operator()(const E::NoDefaultFieldDeclared&) const {
    return "No default field declared and no field specified in query";
  }
  std::string operator()(const E::FieldNotIndexed& e) const {
    return fmt::format("The field '{}' is not declared as indexed", e.field);
  }
  std::string operator()(const E::FieldDoesNotHavePositionsIndexed& e) const {
    return fmt::format("The field '{}' does not have positions indexed", e.field);
  }
  std::string operator()(const E::PhrasePrefixRequiresAtLeastTwoTerms& e) const {
    return fmt::format("The phrase '{}' does not produce at least two terms using the tokenizer '{}'", e.phrase,
                       e.tokenizer);
  }
  std::string operator()(const E::UnknownTokenizer& e) const {
    return fmt::format("The tokenizer '{}' for the field '{}' is unknown", e.tokenizer, e.field);
  }
  // Leaves out the reason held in the error; only the diagnostic form shows it.
  std::string operator()(const E::DateFormatError&) const { return "The date field has an invalid format"; }
  std::string operator()(const E::FacetFormatError& e) const {
    return "The facet field is malformed: " + facet_error(e.error);
  }
  std::string operator()(const E::IpFormatError&) const {
    return "The ip field is malformed: invalid IP address syntax";
  }
};

// The diagnostic form of each variant: its name and payload.
struct DebugOf {
  using E = QueryParserError;
  // Payload texts go through `quoted`, which adds double quotes and escapes, so a quote or line
  // break inside a query can't be mistaken for the end of the payload.
  std::string operator()(const E::SyntaxError& e) const { return "SyntaxError(" + kerrix_common::quoted(e.query) + ")"; }
  std::string operator()(const E::UnsupportedQuery& e) const {
    return "UnsupportedQuery(" + kerrix_common::quoted(e.message) + ")";
  }
  std::string operator()(const E::FieldDoesNotExist& e) const {
    return "FieldDoesNotExist(" + kerrix_common::quoted(e.field) + ")";
  }
  // The kind comes before the text, as in ExpectedInt(PosOverflow, "99999999999999999999"). This
  // keeps `Empty` and `InvalidDigit` apart, which the user's message does not.
  std::string operator()(const E::ExpectedInt& e) const {
    return fmt::format("ExpectedInt({}, {})", int_kind_name(e.kind), kerrix_common::quoted(e.text));
  }
  // Not quoted, because the detail is built from a name and numbers and holds no user text.
  std::string operator()(const E::ExpectedBase64& e) const { return "ExpectedBase64(" + e.error.to_string() + ")"; }
  std::string operator()(const E::ExpectedFloat& e) const { return "ExpectedFloat(" + kerrix_common::quoted(e.text) + ")"; }
  std::string operator()(const E::ExpectedBool&) const { return "ExpectedBool(ParseBoolError)"; }
  std::string operator()(const E::AllButQueryForbidden&) const { return "AllButQueryForbidden"; }
  std::string operator()(const E::NoDefaultFieldDeclared&) const { return "NoDefaultFieldDeclared"; }
  std::string operator()(const E::FieldNotIndexed& e) const { return "FieldNotIndexed(" + kerrix_common::quoted(e.field) + ")"; }
  std::string operator()(const E::FieldDoesNotHavePositionsIndexed& e) const {
    return "FieldDoesNotHavePositionsIndexed(" + kerrix_common::quoted(e.field) + ")";
  }
  std::string operator()(const E::PhrasePrefixRequiresAtLeastTwoTerms& e) const {
    // Doubled braces are how fmt writes a literal brace; a single one would be read as a
    // placeholder. Variants with two named payload texts use this braced form, the others
    // parentheses.
    return fmt::format("PhrasePrefixRequiresAtLeastTwoTerms {{ phrase: {}, tokenizer: {} }}", kerrix_common::quoted(e.phrase),
                       kerrix_common::quoted(e.tokenizer));
  }
  std::string operator()(const E::UnknownTokenizer& e) const {
    return fmt::format("UnknownTokenizer {{ tokenizer: {}, field: {} }}", kerrix_common::quoted(e.tokenizer),
                       kerrix_common::quoted(e.field));
  }
  std::string operator()(const E::DateFormatError& e) const {
    return "DateFormatError(" + kerrix_common::quoted(e.error.reason) + ")";
  }
  std::string operator()(const E::FacetFormatError& e) const {
    return "FacetFormatError(" + kerrix_common::quoted(facet_error(e.error)) + ")";
  }
  std::string operator()(const E::IpFormatError&) const { return "IpFormatError(AddrParseError)"; }
};

}  // namespace

// `position` serves two roles: the place of the bad byte for `InvalidByte` and
// `InvalidLastSymbol`, and the number shown for `InvalidLength`. The byte appears as a number, so
// position 3 and byte 33 give InvalidByte(3, 33). `InvalidPadding` ignores both fields.
std::string Base64DecodeError::to_string() const {
  switch (kind) {
    case Kind::InvalidByte: return fmt::format("InvalidByte({}, {})", position, byte);
    case Kind::InvalidLength: return fmt::format("InvalidLength({})", position);
    case Kind::InvalidLastSymbol: return fmt::format("InvalidLastSymbol({}, {})", position, byte);
    case Kind::InvalidPadding: return "InvalidPadding";
  }
  return "InvalidPadding";
}

// The returned `UnsupportedQuery` converts implicitly to the error type, as in the factories
// below. Callers thus get the "Unsupported query: " prefix from `message`, and the texts here must
// not repeat it.
QueryParserError QueryParserError::range_without_field() {
  return UnsupportedQuery{"Range query need to target a specific field."};
}

QueryParserError QueryParserError::set_without_field() {
  return UnsupportedQuery{"Set query need to target a specific field."};
}

QueryParserError QueryParserError::exists_query() {
  return UnsupportedQuery{"Exists query is not supported."};
}

QueryParserError QueryParserError::range_on_json_field() {
  return UnsupportedQuery{"Range query are not supported on json field."};
}

// The field is quoted while the message is built, so `debug_string` escapes those quotes a second
// time: attrs shows as \"attrs\" inside the outer quotes.
QueryParserError QueryParserError::json_path_not_supported(std::string_view field) {
  return UnsupportedQuery{"Json path is not supported for field " + kerrix_common::quoted(field)};
}

QueryParserError QueryParserError::bound_with_several_tokens(std::string_view bound) {
  return UnsupportedQuery{"Range query boundary cannot have multiple tokens: " + kerrix_common::quoted(bound) + "."};
}

// `std::visit` needs an overload for each alternative, so adding a variant without a wording here
// and in `DebugOf` fails to compile.
std::string QueryParserError::message() const {
  return std::visit(MessageOf{}, variant_);
}

std::string QueryParserError::debug_string() const {
  return std::visit(DebugOf{}, variant_);
}

}  // namespace kerrix_query_grammar
