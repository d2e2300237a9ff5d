/*
 * Pins the exact wording of query-parsing errors in both their user-facing and diagnostic forms.
 * One table pairs each error object with its two expected strings, and a loop renders and compares
 * them. Separate tests cover asking an error which variant it holds and the escaping helper on
 * which the diagnostic form depends.
 */
#include "kerrix_query_grammar/query_parser_error.h"

#include <gtest/gtest.h>

#include <vector>

#include "kerrix_common/debug_string.h"

namespace kerrix_query_grammar {
namespace {

using E = QueryParserError;
using B64 = Base64DecodeError;

// The error is stored ready-made, so a row tests rendering only. No query is parsed, and the texts
// inside an error need not come from a real failure.
struct ErrorCase {
  QueryParserError error;
  std::string message;
  std::string debug;
};

// A new variant isn't picked up by itself: it needs its own row here, with both strings. Rows for
// the same variant cover the branches within it, such as the four integer kinds and the four
// base64 kinds.
TEST(QueryParserError, EveryVariantShowsItsMessage) {
  // Each alternative converts implicitly to `QueryParserError`, and filling a vector from a braced
  // list copies the rows, so the error type must stay copyable. The overflow texts lie just past
  // real limits: -9223372036854775809 is one below the smallest signed 64-bit integer. In the
  // tokenizer row, my"tok stays bare in the message but is escaped in the debug string. The last
  // rows build errors through the factories, and their quoted arguments show up doubly escaped in
  // the debug column.
  const std::vector<ErrorCase> cases = {
      {E::SyntaxError{"a)"}, "Syntax Error: a)", "SyntaxError(\"a)\")"},
      {E::UnsupportedQuery{"nope"}, "Unsupported query: nope", "UnsupportedQuery(\"nope\")"},
      {E::FieldDoesNotExist{"title"}, "Field does not exist: 'title'", "FieldDoesNotExist(\"title\")"},
      {E::ExpectedInt{IntErrorKind::InvalidDigit, "x"}, "'x' is not an integer", "ExpectedInt(InvalidDigit, \"x\")"},
      {E::ExpectedInt{IntErrorKind::PosOverflow, "99999999999999999999"},
       "'99999999999999999999': the number is too large", "ExpectedInt(PosOverflow, \"99999999999999999999\")"},
      {E::ExpectedInt{IntErrorKind::Empty, ""}, "'' is not an integer", "ExpectedInt(Empty, \"\")"},
      {E::ExpectedInt{IntErrorKind::NegOverflow, "-9223372036854775809"},
       "'-9223372036854775809': the number is too small", "ExpectedInt(NegOverflow, \"-9223372036854775809\")"},
      {E::ExpectedBase64{{B64::Kind::InvalidByte, 3, 33}}, "Expected base64: 'InvalidByte(3, 33)'",
       "ExpectedBase64(InvalidByte(3, 33))"},
      {E::ExpectedBase64{{B64::Kind::InvalidLength, 5, 0}}, "Expected base64: 'InvalidLength(5)'",
       "ExpectedBase64(InvalidLength(5))"},
      {E::ExpectedBase64{{B64::Kind::InvalidLastSymbol, 2, 67}}, "Expected base64: 'InvalidLastSymbol(2, 67)'",
       "ExpectedBase64(InvalidLastSymbol(2, 67))"},
      {E::ExpectedBase64{{B64::Kind::InvalidPadding, 0, 0}}, "Expected base64: 'InvalidPadding'",
       "ExpectedBase64(InvalidPadding)"},
      {E::ExpectedFloat{"1.5x"}, "'1.5x' is not a number", "ExpectedFloat(\"1.5x\")"},
      {E::ExpectedBool{}, "Expected a bool value: 'ParseBoolError'", "ExpectedBool(ParseBoolError)"},
      {E::AllButQueryForbidden{}, "Invalid query: Only excluding terms given", "AllButQueryForbidden"},
      {E::NoDefaultFieldDeclared{}, "No default field declared and no field specified in query",
       "NoDefaultFieldDeclared"},
      {E::FieldNotIndexed{"path"}, "The field 'path' is not declared as indexed", "FieldNotIndexed(\"path\")"},
      {E::FieldDoesNotHavePositionsIndexed{"kind"}, "The field 'kind' does not have positions indexed",
       "FieldDoesNotHavePositionsIndexed(\"kind\")"},
      {E::PhrasePrefixRequiresAtLeastTwoTerms{"foo", "default"},
       "The phrase 'foo' does not produce at least two terms using the tokenizer 'default'",
       "PhrasePrefixRequiresAtLeastTwoTerms { phrase: \"foo\", tokenizer: \"default\" }"},
      {E::UnknownTokenizer{"my\"tok", "body"}, "The tokenizer 'my\"tok' for the field 'body' is unknown",
       "UnknownTokenizer { tokenizer: \"my\\\"tok\", field: \"body\" }"},
      {E::DateFormatError{{"premature end of input"}}, "The date field has an invalid format",
       "DateFormatError(\"premature end of input\")"},
      {E::FacetFormatError{{"a/b"}}, "The facet field is malformed: Failed to parse the facet string: 'a/b'",
       "FacetFormatError(\"Failed to parse the facet string: 'a/b'\")"},
      {E::IpFormatError{}, "The ip field is malformed: invalid IP address syntax", "IpFormatError(AddrParseError)"},
      {E::range_without_field(), "Unsupported query: Range query need to target a specific field.",
       "UnsupportedQuery(\"Range query need to target a specific field.\")"},
      {E::set_without_field(), "Unsupported query: Set query need to target a specific field.",
       "UnsupportedQuery(\"Set query need to target a specific field.\")"},
      {E::exists_query(), "Unsupported query: Exists query is not supported.",
       "UnsupportedQuery(\"Exists query is not supported.\")"},
      {E::range_on_json_field(), "Unsupported query: Range query are not supported on json field.",
       "UnsupportedQuery(\"Range query are not supported on json field.\")"},
      {E::json_path_not_supported("attrs"), "Unsupported query: Json path is not supported for field \"attrs\"",
       "UnsupportedQuery(\"Json path is not supported for field \\\"attrs\\\"\")"},
      {E::bound_with_several_tokens("a b"),
       "Unsupported query: Range query boundary cannot have multiple tokens: \"a b\".",
       "UnsupportedQuery(\"Range query boundary cannot have multiple tokens: \\\"a b\\\".\")"},
  };
  for (const ErrorCase& c : cases) {
    // `EXPECT_EQ` carries on after a mismatch, so one run reports every row whose wording changed.
    EXPECT_EQ(c.error.message(), c.message);
    EXPECT_EQ(c.error.debug_string(), c.debug);
  }
}

TEST(QueryParserError, KnowsItsVariant) {
  // Built by implicit conversion from the alternative, the way the factories return their errors.
  const QueryParserError error = E::FieldDoesNotExist{"title"};
  EXPECT_TRUE(error.is<E::FieldDoesNotExist>());
  EXPECT_FALSE(error.is<E::SyntaxError>());
  // `std::get` throws if the variant holds another alternative, so this checks the kind as well as
  // the stored field.
  EXPECT_EQ(std::get<E::FieldDoesNotExist>(error.variant()).field, "title");
}

// Tests the helper directly, because the diagnostic strings above contain few special characters.
TEST(QueryParserError, QuotesTextsWithEscapes) {
  EXPECT_EQ(kerrix_common::quoted(""), "\"\"");
  // The input is a\b"c'd. The backslash and double quote gain a backslash, while the single quote
  // stays as it is because the surrounding quotes are double.
  EXPECT_EQ(kerrix_common::quoted("a\\b\"c'd"), "\"a\\\\b\\\"c'd\"");
  EXPECT_EQ(kerrix_common::quoted("\n\r\t"), "\"\\n\\r\\t\"");
  EXPECT_EQ(kerrix_common::quoted(std::string_view("\0\x1b\x7f", 3)), "\"\\0\\u{1b}\\u{7f}\"");
  // Escaping works on decoded characters, not bytes: c2 85 is the two-byte UTF-8 form of the
  // control character 85 hex and prints as one escape, while the accented letter, also two bytes,
  // is kept as it is.
  EXPECT_EQ(kerrix_common::quoted("\xc2\x85 caf\xc3\xa9"), "\"\\u{85} caf\xc3\xa9\"");
}

}  // namespace
}  // namespace kerrix_query_grammar
