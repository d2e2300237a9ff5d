/*
 * Turns the content type and body of a search request into a SearchRequest or a Rejection.
 * extract_search_request refuses a wrong content type before it looks at the body, then lets
 * RequestReader walk the text once with a single cursor that also tracks the line and its start.
 * The reader methods consume what they parse and leave the cursor just behind it, so they must run
 * in text order. The first problem is thrown as a BodyFault, which carries status and position up
 * through the recursion to extract_search_request, the one place that catches it and words the
 * answer.
 */
#include "server/search_request.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <limits>

#include "file/utf8.h"

namespace vexdig {
namespace {

constexpr int kBadRequest = 400;
constexpr int kUnprocessable = 422;
// The value of a key starts at depth 1, so 127 nested containers fit inside the request object and
// the 128th is refused. This bounds the mutual recursion of read_value and skip_container,
// whatever the body holds.
constexpr std::size_t kMaxDepth = 128;  // nesting that unknown values may use

// A refusal found while reading: 400 for malformed JSON, 422 for JSON of the wrong shape.
struct BodyFault {
  int status;
  std::string detail;  // without the position
  std::size_t line;
  std::size_t column;
};

// One scalar or container as far as the type checks need it.
struct ValueSummary {
  // Negative holds only integers below zero; `-0` counts as Integer and so passes as a limit. The
  // text stays empty for containers.
  enum class Type { String, Integer, Negative, Float, Boolean, Null, Sequence, Map } type;
  std::string text;  // the string's value, or the literal's source text
};

// "integer `3`", "string \"x\"", ...: how an unexpected value is named in a 422 detail.
std::string describe(const ValueSummary& value) {
  switch (value.type) {
    case ValueSummary::Type::String: return fmt::format("string \"{}\"", value.text);
    case ValueSummary::Type::Integer:
    case ValueSummary::Type::Negative: return fmt::format("integer `{}`", value.text);
    case ValueSummary::Type::Float: return fmt::format("floating point `{}`", value.text);
    case ValueSummary::Type::Boolean: return fmt::format("boolean `{}`", value.text);
    case ValueSummary::Type::Null: return "null";
    case ValueSummary::Type::Sequence: return "sequence";
    case ValueSummary::Type::Map: return "map";
  }
  return "value";
}

// Reads one JSON text into a SearchRequest, front to back; the first fault ends it.
class RequestReader {
 public:
  explicit RequestReader(std::string_view text) : text_(text) {}

  SearchRequest read() {
    skip_space();
    const Mark start = mark();
    SearchRequest request;
    if (peek() == '{') {
      request = read_object();
    } else if (peek() == '[') {
      request = read_array();
    } else {
      const ValueSummary value = read_value(0);
      shape_fault(start, fmt::format("invalid type: {}, expected struct SearchRequest", describe(value)));
    }
    skip_space();
    if (!at_end()) syntax_fault("trailing characters");
    return request;
  }

 private:
  struct Mark {
    std::size_t line;
    std::size_t column;
  };

  [[nodiscard]] bool at_end() const { return at_ >= text_.size(); }
  // A NUL byte in the body looks the same as the end here, so callers ask at_end() first where the
  // two need different faults.
  [[nodiscard]] char peek() const { return at_end() ? '\0' : text_[at_]; }

  // The position of the next character (1-based column), or of the last one at the end.
  [[nodiscard]] Mark mark() const { return {line_, at_end() ? at_ - line_start_ : at_ - line_start_ + 1}; }

  // The line count moves only when the newline itself is passed, so a fault found on a newline
  // belongs to the line it ends. A character must be left, since text_[at_] is read unchecked.
  void advance() {
    if (text_[at_] == '\n') {
      ++line_;
      line_start_ = at_ + 1;
    }
    ++at_;
  }

  void skip_space() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) advance();
  }

  [[noreturn]] void syntax_fault(std::string detail) const {
    const Mark at = mark();
    throw BodyFault{kBadRequest, std::move(detail), at.line, at.column};
  }
  [[noreturn]] static void shape_fault(Mark at, std::string detail) {
    throw BodyFault{kUnprocessable, std::move(detail), at.line, at.column};
  }
  [[noreturn]] void eof_fault(std::string_view what) const { syntax_fault(fmt::format("EOF while parsing {}", what)); }

  // Known values are type-checked as they are read, so a wrong type early in the body wins over
  // malformed JSON behind it: `{"limit":"x" ?` gets 422, not 400.
  SearchRequest read_object() {
    advance();  // '{'
    SearchRequest request;
    bool has_query = false;
    bool has_limit = false;
    bool has_path = false;
    skip_space();
    if (at_end()) eof_fault("an object");
    if (peek() != '}') {
      while (true) {
        skip_space();
        if (at_end()) eof_fault("an object");
        // An empty object skips this loop, so a closing brace at this spot can only follow a
        // comma.
        if (peek() != '"') syntax_fault(peek() == '}' ? "trailing comma" : "key must be a string");
        const Mark key_mark = mark();
        const std::string key = read_string();
        skip_space();
        if (at_end()) eof_fault("an object");
        if (peek() != ':') syntax_fault("expected `:`");
        advance();
        skip_space();
        // Runs before the value is read, so a repeated key is refused at its own opening quote
        // even when its second value is malformed.
        const auto once = [&](bool& seen) {
          if (seen) shape_fault(key_mark, fmt::format("duplicate field `{}`", key));
          seen = true;
        };
        if (key == "query") {
          once(has_query);
          request.query = read_query("query");
        } else if (key == "limit") {
          once(has_limit);
          request.limit = read_limit("limit");
        } else if (key == "path") {
          once(has_path);
          request.path = read_path("path");
        } else {
          (void)read_value(1);
        }
        skip_space();
        if (at_end()) eof_fault("an object");
        if (peek() == ',') {
          advance();
          continue;
        }
        if (peek() == '}') break;
        syntax_fault("expected `,` or `}`");
      }
    }
    advance();  // '}'
    if (!has_query) {
      // The brace is already consumed, so mark() would point past it when more text follows.
      // Setting the column to the brace makes `{}` report column 2 in both cases.
      Mark end = mark();
      end.column = at_ - line_start_;
      shape_fault(end, "missing field `query`");
    }
    return request;
  }

  // Position decides the field: `["q"]` keeps the default limit and no path, and `["q",5,null]`
  // sets the limit to 5. The index stands in for the key in the details, as in `[1]: invalid
  // type`.
  SearchRequest read_array() {
    const Mark start = mark();
    advance();  // '['
    SearchRequest request;
    std::size_t count = 0;
    skip_space();
    if (at_end()) eof_fault("a list");
    if (peek() != ']') {
      while (true) {
        skip_space();
        if (at_end()) eof_fault("a list");
        if (peek() == ']') syntax_fault("trailing comma");
        const std::string where = fmt::format("[{}]", count);
        switch (count) {
          case 0: request.query = read_query(where); break;
          case 1: request.limit = read_limit(where); break;
          case 2: request.path = read_path(where); break;
          // Refused as soon as a fourth element starts, so the reported length is 4 however many
          // follow.
          default: shape_fault(mark(), fmt::format("invalid length {}, expected at most 3 elements", count + 1));
        }
        ++count;
        skip_space();
        if (at_end()) eof_fault("a list");
        if (peek() == ',') {
          advance();
          continue;
        }
        if (peek() == ']') break;
        syntax_fault("expected `,` or `]`");
      }
    }
    advance();  // ']'
    // Only the empty list can lack the query, because element 0 goes through read_query. The fault
    // points back at the opening bracket.
    if (count == 0) shape_fault(start, "invalid length 0, expected struct SearchRequest with 3 elements");
    return request;
  }

  std::string read_query(std::string_view key) {
    const Mark at = mark();
    ValueSummary value = read_value(1);
    if (value.type != ValueSummary::Type::String) wrong_type(key, at, value, "a string");
    return std::move(value.text);
  }

  // Only literals without fraction or exponent count as integers, so `5.0` and `5e0` are refused
  // as floating point although their value is whole.
  std::uint64_t read_limit(std::string_view key) {
    const Mark at = mark();
    const ValueSummary value = read_value(1);
    if (value.type == ValueSummary::Type::Negative) {
      shape_fault(at, fmt::format("{}: invalid value: {}, expected a non-negative integer", key, describe(value)));
    }
    if (value.type != ValueSummary::Type::Integer) wrong_type(key, at, value, "a non-negative integer");
    std::uint64_t limit = 0;
    // read_number leaves only digits here, so the range is what can fail: 18446744073709551615 is
    // accepted, 18446744073709551616 is refused with 422.
    const auto [end, error] = std::from_chars(value.text.data(), value.text.data() + value.text.size(), limit);
    if (error != std::errc() || end != value.text.data() + value.text.size()) {
      shape_fault(at, fmt::format("{}: invalid value: {}, expected a non-negative integer of at most {}", key,
                                  describe(value), std::numeric_limits<std::uint64_t>::max()));
    }
    return limit;
  }

  std::optional<std::string> read_path(std::string_view key) {
    const Mark at = mark();
    ValueSummary value = read_value(1);
    // An explicit null gives the same request as leaving the path out, while an empty string
    // counts as a path that is set.
    if (value.type == ValueSummary::Type::Null) return std::nullopt;
    if (value.type != ValueSummary::Type::String) wrong_type(key, at, value, "a string or null");
    return std::move(value.text);
  }

  [[noreturn]] static void wrong_type(std::string_view key, Mark at, const ValueSummary& value,
                                      std::string_view expected) {
    shape_fault(at, fmt::format("{}: invalid type: {}, expected {}", key, describe(value), expected));
  }

  // Reads any value; containers are checked and skipped.
  ValueSummary read_value(std::size_t depth) {
    if (at_end()) eof_fault("a value");
    const char c = peek();
    if (c == '"') return {ValueSummary::Type::String, read_string()};
    if (c == '-' || (c >= '0' && c <= '9')) return read_number();
    if (c == '{' || c == '[') {
      if (depth >= kMaxDepth) syntax_fault("recursion limit exceeded");
      skip_container(depth);
      return {c == '{' ? ValueSummary::Type::Map : ValueSummary::Type::Sequence, {}};
    }
    for (const auto& [literal, type] :
         std::array<std::pair<std::string_view, ValueSummary::Type>, 3>{{{"true", ValueSummary::Type::Boolean},
                                                                         {"false", ValueSummary::Type::Boolean},
                                                                         {"null", ValueSummary::Type::Null}}}) {
      // The literals start with different letters, so one character picks the candidate and the
      // rest must match. `nul` at the end of the body is an unexpected end, `nulx` a wrong
      // identifier, and `nullx` is read as null and refused by the caller at the `x`.
      if (c != literal[0]) continue;
      for (const char expected : literal) {
        if (at_end()) eof_fault("a value");
        if (peek() != expected) syntax_fault("expected ident");
        advance();
      }
      return {type, std::string(literal)};
    }
    syntax_fault("expected value");
  }

  // Checks the grammar without keeping anything, so repeated keys pass here. Strings are still
  // decoded, which means a bad escape or invalid UTF-8 inside a skipped value refuses the whole
  // request.
  void skip_container(std::size_t depth) {
    const bool object = peek() == '{';
    const char close = object ? '}' : ']';
    const std::string_view what = object ? "an object" : "a list";
    advance();
    skip_space();
    if (at_end()) eof_fault(what);
    if (peek() == close) {
      advance();
      return;
    }
    while (true) {
      skip_space();
      if (at_end()) eof_fault(what);
      if (object) {
        if (peek() != '"') syntax_fault(peek() == '}' ? "trailing comma" : "key must be a string");
        (void)read_string();
        skip_space();
        if (at_end()) eof_fault(what);
        if (peek() != ':') syntax_fault("expected `:`");
        advance();
        skip_space();
      } else if (peek() == ']') {
        syntax_fault("trailing comma");
      }
      (void)read_value(depth + 1);
      skip_space();
      if (at_end()) eof_fault(what);
      if (peek() == ',') {
        advance();
        continue;
      }
      if (peek() == close) {
        advance();
        return;
      }
      syntax_fault(object ? "expected `,` or `}`" : "expected `,` or `]`");
    }
  }

  ValueSummary read_number() {
    const std::size_t start = at_;
    bool negative = false;
    bool fraction = false;
    if (peek() == '-') {
      negative = true;
      advance();
    }
    const auto digits = [&] {
      std::size_t n = 0;
      while (!at_end() && peek() >= '0' && peek() <= '9') {
        advance();
        ++n;
      }
      return n;
    };
    if (at_end()) eof_fault("a value");
    // A leading zero ends the integer part: of `01` only the `0` is read, and the caller then
    // refuses the `1` where it expects a separator.
    if (peek() == '0') {
      advance();
    } else if (digits() == 0) {
      syntax_fault("invalid number");
    }
    if (peek() == '.') {
      fraction = true;
      advance();
      if (at_end()) eof_fault("a value");
      if (digits() == 0) syntax_fault("invalid number");
    }
    if (peek() == 'e' || peek() == 'E') {
      fraction = true;
      advance();
      if (peek() == '+' || peek() == '-') advance();
      if (at_end()) eof_fault("a value");
      if (digits() == 0) syntax_fault("invalid number");
    }
    std::string text(text_.substr(start, at_ - start));
    if (fraction) return {ValueSummary::Type::Float, std::move(text)};
    // A text of nothing but `-` and `0` is zero, so `-0` is returned as the Integer `0`. The sign
    // has to go because from_chars accepts no minus for an unsigned limit.
    const bool zero = text.find_first_not_of("-0") == std::string::npos;
    if (negative && !zero) return {ValueSummary::Type::Negative, std::move(text)};
    return {ValueSummary::Type::Integer, negative ? std::string(1, '0') : std::move(text)};
  }

  std::string read_string() {
    advance();  // opening quote
    std::string out;
    while (true) {
      if (at_end()) eof_fault("a string");
      const char c = peek();
      if (c == '"') {
        advance();
        break;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        syntax_fault("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        // Plain bytes up to the next quote, escape or control character.
        const std::size_t start = at_;
        while (!at_end() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20) advance();
        out.append(text_.substr(start, at_ - start));
        continue;
      }
      advance();
      if (at_end()) eof_fault("a string");
      const char escape = peek();
      advance();
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': append_utf8(out, read_unicode_escape()); break;
        default: syntax_fault("invalid escape");
      }
    }
    // Checked on the whole decoded string, since a multi-byte character is copied as separate
    // bytes. The position is therefore taken after the closing quote was read, not at the bad
    // byte.
    if (!is_valid_utf8(out)) syntax_fault("invalid unicode code point");
    return out;
  }

  // The code point of "\uXXXX" (its "\u" read), joining a surrogate pair.
  char32_t read_unicode_escape() {
    const char32_t first = read_hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) syntax_fault("lone leading surrogate in hex escape");
    // Code units outside the surrogate range are complete; a high surrogate needs a second escape
    // directly behind it.
    if (first < 0xD800 || first > 0xDBFF) return first;
    if (peek() != '\\') syntax_fault("unexpected end of hex escape");
    advance();
    if (peek() != 'u') syntax_fault("unexpected end of hex escape");
    advance();
    const char32_t second = read_hex4();
    if (second < 0xDC00 || second > 0xDFFF) syntax_fault("lone leading surrogate in hex escape");
    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
  }

  // Takes exactly four digits of either case, most significant first: `00e9` runs through 0, 0 and
  // 14 to 233.
  char32_t read_hex4() {
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) eof_fault("a string");
      const char c = peek();
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) syntax_fault("invalid escape");
      value = value * 16 + static_cast<char32_t>(digit);
      advance();
    }
    return value;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  // Index of the first byte of the current line. Columns are measured from it in bytes, so a
  // multi-byte character advances them by more than one.
  std::size_t line_start_ = 0;
};

// The media type without parameters, lower-cased and trimmed.
std::string essence(std::string_view content_type) {
  // Without a semicolon find gives npos and substr keeps the whole value. ` Application/JSON ;
  // charset=utf-8` ends up as `application/json`.
  const std::size_t semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered(type);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  const std::string type = essence(content_type);
  constexpr std::string_view kApplication = "application/";
  if (!type.starts_with(kApplication)) return false;
  const std::string_view subtype = std::string_view(type).substr(kApplication.size());
  if (subtype.empty() || subtype.find_first_of("/ \t") != std::string_view::npos) return false;
  // `+json` is five characters long, so the size test asks for a name in front of it:
  // `application/vnd.api+json` passes, `application/+json` does not.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

Rejection unsupported_media_type() {
  return {415, "Expected request with `Content-Type: application/json`"};
}

Rejection body_not_buffered(std::string_view detail, bool too_large) {
  return {too_large ? 413 : kBadRequest, fmt::format("Failed to buffer the request body: {}", detail)};
}

SearchRequestOutcome extract_search_request(std::optional<std::string_view> content_type, std::string_view body) {
  if (!content_type || !is_json_content_type(*content_type)) return unsupported_media_type();
  try {
    // BodyFault does not derive from std::exception, so a handler for that type further out would
    // miss it; it has to be caught here.
    return RequestReader(body).read();
  } catch (const BodyFault& fault) {
    const std::string_view prefix = fault.status == kBadRequest
                                        ? "Failed to parse the request body as JSON"
                                        : "Failed to deserialize the JSON body into the target type";
    return Rejection{fault.status,
                     fmt::format("{}: {} at line {} column {}", prefix, fault.detail, fault.line, fault.column)};
  }
}

}  // namespace vexdig
