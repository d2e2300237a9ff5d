// Why a query text did not become a query: the one error of the query parser, with a
// message for the person who typed the text.
//
//   QueryParserError error = QueryParserError::SyntaxError{"a)"};
//   error.message();       // "Syntax Error: a)"
//   error.debug_string();  // "SyntaxError(\"a)\")"
//
// Errors are plain values; making and showing them never fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace kerrix_query_grammar {

// Why a text did not read as an integer.
enum class IntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

// Why a text is not standard Base64.
struct Base64DecodeError {
  enum class Kind : std::uint8_t { InvalidByte, InvalidLength, InvalidLastSymbol, InvalidPadding };
  Kind kind = Kind::InvalidPadding;
  // The byte offset for InvalidByte and InvalidLastSymbol, the input length for
  // InvalidLength.
  std::size_t position = 0;
  // The offending byte for InvalidByte and InvalidLastSymbol.
  std::uint8_t byte = 0;

  // "InvalidByte(3, 33)", "InvalidLength(5)", "InvalidLastSymbol(2, 67)", "InvalidPadding".
  [[nodiscard]] std::string to_string() const;
};

// Why a text is not an RFC 3339 date-time; `reason` says what was wrong.
struct DateParseError {
  std::string reason;
};

// A facet text that does not start with "/".
struct FacetParseError {
  std::string text;
};

// A text that is neither an IPv6 nor an IPv4 address.
struct IpParseError {};

class QueryParserError {
 public:
  struct SyntaxError {
    std::string query;  // the whole query text
  };
  struct UnsupportedQuery {
    std::string message;
  };
  struct FieldDoesNotExist {
    std::string field;  // as written, or field name "." JSON path
  };
  struct ExpectedInt {
    IntErrorKind kind;
    std::string text;  // the text that did not read
  };
  struct ExpectedBase64 {
    Base64DecodeError error;
  };
  struct ExpectedFloat {
    std::string text;  // the text that did not read
  };
  struct ExpectedBool {};
  struct AllButQueryForbidden {};
  struct NoDefaultFieldDeclared {};
  struct FieldNotIndexed {
    std::string field;
  };
  struct FieldDoesNotHavePositionsIndexed {
    std::string field;
  };
  struct PhrasePrefixRequiresAtLeastTwoTerms {
    std::string phrase;
    std::string tokenizer;  // the analyzer name
  };
  struct UnknownTokenizer {
    std::string tokenizer;
    std::string field;
  };
  struct DateFormatError {
    DateParseError error;
  };
  struct FacetFormatError {
    FacetParseError error;
  };
  struct IpFormatError {
    IpParseError error;
  };

  using Variant = std::variant<SyntaxError, UnsupportedQuery, FieldDoesNotExist, ExpectedInt, ExpectedBase64,
                               ExpectedFloat, ExpectedBool, AllButQueryForbidden, NoDefaultFieldDeclared,
                               FieldNotIndexed, FieldDoesNotHavePositionsIndexed, PhrasePrefixRequiresAtLeastTwoTerms,
                               UnknownTokenizer, DateFormatError, FacetFormatError, IpFormatError>;

  template <typename Alternative>
  requires std::is_constructible_v<Variant, Alternative&&> QueryParserError(Alternative&& alternative)
      : variant_(std::forward<Alternative>(alternative)) {}

  // The UnsupportedQuery errors of the query parser.
  [[nodiscard]] static QueryParserError range_without_field();
  [[nodiscard]] static QueryParserError set_without_field();
  [[nodiscard]] static QueryParserError exists_query();
  [[nodiscard]] static QueryParserError range_on_json_field();
  [[nodiscard]] static QueryParserError json_path_not_supported(std::string_view field);
  [[nodiscard]] static QueryParserError bound_with_several_tokens(std::string_view bound);

  [[nodiscard]] const Variant& variant() const { return variant_; }
  template <typename Alternative>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<Alternative>(variant_);
  }

  // The message for the user, e.g. "Field does not exist: 'title'".
  [[nodiscard]] std::string message() const;
  // The variant's name and payload, e.g. "ExpectedInt(InvalidDigit, \"x\")".
  [[nodiscard]] std::string debug_string() const;

 private:
  Variant variant_;
};

}  // namespace kerrix_query_grammar
