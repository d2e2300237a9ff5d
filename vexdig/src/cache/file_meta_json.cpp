/*
 * Converts a FileMetaStore to indented JSON and back. Encoding appends straight to one string.
 * Decoding runs in two stages: Parser turns the text into a tree of Json values that remember
 * where they ended, then Record and the read functions pick out fields and check their types and
 * ranges, using those positions in error messages. Failures on the reading side go through fail,
 * which throws Error with a line and column. Object keys have their own escape rule in both
 * directions, so paths that are not valid UTF-8 survive the round trip.
 */
#include "cache/file_meta_json.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "common/error.h"
#include "file/utf8.h"

namespace vexdig {
namespace {

// ---- Writing ---------------------------------------------------------------------------

constexpr char kHex[] = "0123456789abcdef";

void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
}

void append_string(std::string& out, std::string_view text) {
  out += '"';
  append_escaped(out, text);
  out += '"';
}

// A path key: its bytes exactly, each byte of an ill-formed UTF-8 sequence written as the
// escape of the unpaired surrogate U+DC00 + byte, which the reader turns back into it.
void append_path_key(std::string& out, std::string_view path) {
  out += '"';
  for_each_utf8_part(
      path, [&](std::string_view run) { append_escaped(out, run); },
      [&](unsigned char byte) {
        out += "\\udc";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      });
  out += '"';
}

// The indentation is written into the literals and assumes that the entry sits two levels deep,
// inside "files". A change of nesting in encode_file_meta has to be repeated here.
void append_file(std::string& out, const FileMeta& meta) {
  out += "{\n      \"hash\": ";
  append_string(out, meta.hash);
  fmt::format_to(std::back_inserter(out), ",\n      \"mtime\": {},\n      \"size\": {},\n      \"chunk_count\": {},\n",
                 meta.mtime, meta.size, meta.chunk_count);
  out += "      \"chunk_ids\": ";
  if (meta.chunk_ids.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (std::size_t i = 0; i < meta.chunk_ids.size(); ++i) {
      // The comma goes before each id except the first, so none trails the last one. An empty list
      // is handled above to keep it on one line as "[]".
      fmt::format_to(std::back_inserter(out), "{}\n        {}", i == 0 ? "" : ",", meta.chunk_ids[i]);
    }
    out += "\n      ]";
  }
  out += "\n    }";
}

// ---- Reading ---------------------------------------------------------------------------

struct Position {
  // Lines count from 1. The column is the number of bytes consumed on the current line, so it is 0
  // before the first byte and names the last consumed byte after that.
  std::size_t line = 1;
  std::size_t column = 0;
};

struct Json;
struct Member;

// One parsed value, where kind tells which of the other fields is meaningful. Numbers keep their
// literal text, so a 64-bit integer loses no precision and a message can quote it as written.
// Member holds a Json by value and can be defined only after this type, which is why both are
// declared ahead.
struct Json {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  Position end;  // of the value's last character
  bool boolean = false;
  std::string text;  // a string's value or a number's literal
  std::vector<Json> items;
  std::vector<Member> members;
};

// Members stay in a list in source order with duplicates kept, which leaves the treatment of
// repeated names to the code that reads the tree.
struct Member {
  std::string key;
  Position key_end;
  Json value;
};

[[noreturn]] void fail(std::string_view what, Position at) {
  throw Error(fmt::format("{} at line {} column {}", what, at.line, at.column));
}

// Recursive descent over the text with one character of lookahead. i_ is the next unread byte and
// at_ the position of the last one consumed; both must move together, so input is consumed through
// advance alone. Each parse function starts on the first character of its construct and stops just
// after its last. The view is not copied, so the text must outlive the parser.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Json parse_document() {
    Json value = parse_value(0);
    skip_space();
    // Only whitespace may follow the top-level value. Advancing first makes the error name the
    // offending character rather than the one before it.
    if (i_ < text_.size()) {
      advance();
      fail("trailing characters", at_);
    }
    return value;
  }

 private:
  // Bounds the recursion, and so the stack used by deeply nested input. The document is depth 0
  // and depth 128 is still accepted, which allows 129 nested arrays.
  static constexpr int kMaxDepth = 128;

  void advance() {
    if (text_[i_] == '\n') {
      ++at_.line;
      at_.column = 0;
    } else {
      ++at_.column;
    }
    ++i_;
  }
  void skip_space() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t' || text_[i_] == '\n' || text_[i_] == '\r')) {
      advance();
    }
  }
  // Consumes the offending character so that at_ points at it. At the end of the text there is
  // nothing to consume, and the position stays on the last character.
  [[noreturn]] void fail_here(std::string_view what) {
    if (i_ < text_.size()) advance();
    fail(what, at_);
  }
  [[noreturn]] void fail_eof(std::string_view what) { fail(fmt::format("EOF while parsing {}", what), at_); }

  Json parse_value(int depth) {
    skip_space();
    if (i_ >= text_.size()) fail_eof("a value");
    if (depth > kMaxDepth) fail_here("recursion limit exceeded");
    Json value;
    switch (text_[i_]) {
      case '{': parse_object(value, depth); break;
      case '[': parse_array(value, depth); break;
      case '"':
        value.kind = Json::Kind::String;
        value.text = parse_string();
        break;
      case 't': parse_literal("true", value, Json::Kind::Bool, true); break;
      case 'f': parse_literal("false", value, Json::Kind::Bool, false); break;
      case 'n': parse_literal("null", value, Json::Kind::Null, false); break;
      default:
        if (text_[i_] == '-' || (text_[i_] >= '0' && text_[i_] <= '9')) {
          parse_number(value);
        } else {
          fail_here("expected value");
        }
    }
    // The value's last character has just been consumed and trailing space has not, so at_ is
    // exactly where the value ends.
    value.end = at_;
    return value;
  }

  // Compares one character at a time to tell text that stops early from text that differs: "nul"
  // is an EOF error, while "nulx" fails at the x.
  void parse_literal(std::string_view word, Json& value, Json::Kind kind, bool boolean) {
    for (const char c : word) {
      if (i_ >= text_.size()) fail_eof("a value");
      if (text_[i_] != c) fail_here("expected ident");
      advance();
    }
    value.kind = kind;
    value.boolean = boolean;
  }

  // Checks the JSON number grammar and stores the literal without converting it. At least one
  // digit is required in the integer part, after a point and after an exponent, so "-", "1." and
  // "1e" are refused.
  void parse_number(Json& value) {
    const std::size_t start = i_;
    const auto digits = [&] {
      const std::size_t from = i_;
      while (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') advance();
      return i_ > from;
    };
    if (text_[i_] == '-') advance();
    if (i_ < text_.size() && text_[i_] == '0') {
      advance();
      // A leading zero must stand alone: "0" and "0.5" pass, "01" fails at the 1.
      if (i_ < text_.size() && text_[i_] >= '0' && text_[i_] <= '9') fail_here("invalid number");
    } else if (!digits()) {
      fail_here("invalid number");
    }
    if (i_ < text_.size() && text_[i_] == '.') {
      advance();
      if (!digits()) fail_here("invalid number");
    }
    if (i_ < text_.size() && (text_[i_] == 'e' || text_[i_] == 'E')) {
      advance();
      if (i_ < text_.size() && (text_[i_] == '+' || text_[i_] == '-')) advance();
      if (!digits()) fail_here("invalid number");
    }
    value.kind = Json::Kind::Number;
    value.text = std::string(text_.substr(start, i_ - start));
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads exactly four hex digits and leaves i_ after them. Callers therefore continue their loop
  // directly instead of reaching the advance that the one-letter escapes share.
  std::uint32_t parse_hex4() {
    std::uint32_t code = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= text_.size()) fail_eof("a string");
      const int v = hex_value(text_[i_]);
      if (v < 0) fail_here("invalid escape");
      code = code * 16 + static_cast<std::uint32_t>(v);
      advance();
    }
    return code;
  }

  // At the opening quote; the input is valid UTF-8 already. With `raw_bytes`, the escapes
  // of unpaired surrogates U+DC80 to U+DCFF stand for the bytes 0x80 to 0xFF of a path.
  std::string parse_string(bool raw_bytes = false) {
    advance();
    std::string out;
    while (true) {
      if (i_ >= text_.size()) fail_eof("a string");
      const char c = text_[i_];
      if (c == '"') {
        advance();
        return out;
      }
      // Raw control characters, line breaks included, are refused and must be escaped. Bytes from
      // 0x80 up pass as unsigned values, so multi-byte UTF-8 is copied one byte at a time.
      if (static_cast<unsigned char>(c) < 0x20)
        fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out += c;
        advance();
        continue;
      }
      advance();
      if (i_ >= text_.size()) fail_eof("a string");
      const char escape = text_[i_];
      switch (escape) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          advance();
          std::uint32_t code = parse_hex4();
          if (raw_bytes && code >= 0xDC80 && code <= 0xDCFF) {
            out += static_cast<char>(code - 0xDC00);
            continue;
          }
          if (code >= 0xDC00 && code <= 0xDFFF) fail("lone leading surrogate in hex escape", at_);
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (text_.substr(i_, 2) != "\\u") fail("unexpected end of hex escape", at_);
            advance();
            advance();
            const std::uint32_t low = parse_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape", at_);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, static_cast<char32_t>(code));
          continue;
        }
        default: fail_here("invalid escape");
      }
      advance();
    }
  }

  // The closing bracket is accepted right after the opening one or after an item, but not after a
  // comma: in "[1,]" parse_value meets the bracket and fails with "expected value".
  void parse_array(Json& value, int depth) {
    value.kind = Json::Kind::Array;
    advance();
    skip_space();
    if (i_ < text_.size() && text_[i_] == ']') return advance();
    while (true) {
      value.items.push_back(parse_value(depth + 1));
      skip_space();
      if (i_ >= text_.size()) fail_eof("a list");
      if (text_[i_] == ']') return advance();
      if (text_[i_] != ',') fail_here("expected `,` or `]`");
      advance();
    }
  }

  void parse_object(Json& value, int depth) {
    value.kind = Json::Kind::Object;
    advance();
    skip_space();
    if (i_ < text_.size() && text_[i_] == '}') return advance();
    while (true) {
      skip_space();
      if (i_ >= text_.size()) fail_eof("an object");
      if (text_[i_] != '"') fail_here("key must be a string");
      Member member;
      // The raw byte rule applies to the keys of every object, since the parser does not know
      // which object holds paths.
      member.key = parse_string(/*raw_bytes=*/true);
      member.key_end = at_;
      skip_space();
      if (i_ >= text_.size()) fail_eof("an object");
      if (text_[i_] != ':') fail_here("expected `:`");
      advance();
      member.value = parse_value(depth + 1);
      value.members.push_back(std::move(member));
      skip_space();
      if (i_ >= text_.size()) fail_eof("an object");
      if (text_[i_] == '}') return advance();
      if (text_[i_] != ',') fail_here("expected `,` or `}`");
      advance();
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  Position at_;
};

std::string describe(const Json& value) {
  switch (value.kind) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return fmt::format("boolean `{}`", value.boolean);
    case Json::Kind::Number:
      // The literal alone decides the wording: "1e3" is called floating point although its value
      // is whole.
      return value.text.find_first_of(".eE") == std::string::npos ? fmt::format("integer `{}`", value.text)
                                                                  : fmt::format("floating point `{}`", value.text);
    case Json::Kind::String: return fmt::format("string \"{}\"", value.text);
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return "value";
}

[[noreturn]] void invalid_type(const Json& value, std::string_view expected) {
  fail(fmt::format("invalid type: {}, expected {}", describe(value), expected), value.end);
}

// Accepts an integer literal from 0 to max; expected is the type name used in messages. A point or
// exponent makes it a type error, so "5.0" is refused. The sign is stripped before conversion,
// which lets "-0" through as 0 while "-5" is an invalid value.
std::uint64_t read_unsigned(const Json& value, std::uint64_t max, std::string_view expected) {
  if (value.kind != Json::Kind::Number || value.text.find_first_of(".eE") != std::string::npos) {
    invalid_type(value, expected);
  }
  std::string_view digits = value.text;
  const bool negative = digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Covers literals beyond 64 bits, such as 18446744073709551616. A number that fits but exceeds
  // max, such as 4294967296 for a u32, gets the "invalid value" message below.
  if (error == std::errc::result_out_of_range) fail("number out of range", value.end);
  if ((negative && number != 0) || number > max) {
    fail(fmt::format("invalid value: integer `{}`, expected {}", value.text, expected), value.end);
  }
  return number;
}

std::string read_string(const Json& value) {
  if (value.kind != Json::Kind::String) invalid_type(value, "a string");
  return value.text;
}

// The members of a record by name; a name given twice, or a required one missing, fails.
class Record {
 public:
  // Resolves the listed fields in one pass, with found_[k] pointing at the value of fields_[k] or
  // null if absent. Names outside the list are ignored, even when repeated. The pointers and
  // value_ refer into the parsed tree, which must outlive the record and stay unmodified.
  Record(const Json& value, std::string_view type_name, std::initializer_list<std::string_view> fields)
      : value_(value), fields_(fields) {
    if (value.kind != Json::Kind::Object) invalid_type(value, fmt::format("struct {}", type_name));
    found_.resize(fields_.size(), nullptr);
    for (const Member& member : value.members) {
      for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (fields_[k] != member.key) continue;
        if (found_[k] != nullptr) fail(fmt::format("duplicate field `{}`", member.key), member.key_end);
        found_[k] = &member.value;
      }
    }
  }

  // Returns null for a field that is absent; a field given as null in the JSON returns a Json of
  // kind Null instead.
  [[nodiscard]] const Json* optional(std::string_view name) const {
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k] == name) return found_[k];
    }
    return nullptr;
  }
  [[nodiscard]] const Json& required(std::string_view name) const {
    const Json* value = optional(name);
    // An absent field has no position of its own, so the error points at the closing brace of the
    // record.
    if (value == nullptr) fail(fmt::format("missing field `{}`", name), value_.end);
    return *value;
  }

 private:
  const Json& value_;
  std::vector<std::string_view> fields_;
  std::vector<const Json*> found_;
};

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

FileMeta read_file_meta(const Json& value) {
  const Record record(value, "FileMeta", {"hash", "mtime", "size", "chunk_count", "chunk_ids"});
  FileMeta meta;
  meta.hash = read_string(record.required("hash"));
  meta.mtime = read_unsigned(record.required("mtime"), kU64Max, "u64");
  meta.size = read_unsigned(record.required("size"), kU64Max, "u64");
  meta.chunk_count = read_unsigned(record.required("chunk_count"), kU64Max, "u64");
  const Json& ids = record.required("chunk_ids");
  if (ids.kind != Json::Kind::Array) invalid_type(ids, "a sequence");
  meta.chunk_ids.reserve(ids.items.size());
  for (const Json& id : ids.items)
    meta.chunk_ids.push_back(static_cast<std::uint32_t>(read_unsigned(id, kU32Max, "u32")));
  return meta;
}

}  // namespace

// Writes the fields in a fixed order and the files in the order in which the container yields
// them. An absent last_full_index is written as null, which decode_file_meta reads like a missing
// field.
std::string encode_file_meta(const FileMetaStore& store) {
  std::string out = "{\n  \"files\": ";
  if (store.files.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [path, meta] : store.files) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      append_path_key(out, path);
      out += ": ";
      append_file(out, meta);
    }
    out += "\n  }";
  }
  out += ",\n  \"model_name\": ";
  append_string(out, store.model_name);
  fmt::format_to(std::back_inserter(out), ",\n  \"dimensions\": {},\n  \"last_full_index\": ", store.dimensions);
  out += store.last_full_index ? std::to_string(*store.last_full_index) : "null";
  fmt::format_to(std::back_inserter(out), ",\n  \"version\": {}\n}}", store.version);
  return out;
}

// Parses the whole text before looking at any field, so a syntax error anywhere is reported ahead
// of a missing or mistyped field. The store is returned only after every check has passed.
FileMetaStore decode_file_meta(std::string_view text) {
  // Must stay a named variable, because the records and references below point into it.
  const Json document = Parser(text).parse_document();
  const Record record(document, "FileMetaStore", {"files", "model_name", "dimensions", "last_full_index", "version"});
  const Json& files = record.required("files");
  if (files.kind != Json::Kind::Object) invalid_type(files, "a map");
  std::map<std::string, FileMeta> entries;
  // A path given twice keeps its last entry, unlike a repeated record field, which fails. Earlier
  // entries are still checked in full.
  for (const Member& member : files.members) entries.insert_or_assign(member.key, read_file_meta(member.value));
  // The 0 is a placeholder for the dimensions, which are read and range-checked below.
  FileMetaStore store(read_string(record.required("model_name")), 0);
  store.files = std::move(entries);
  store.dimensions = read_unsigned(record.required("dimensions"), kU64Max, "u64");
  if (const Json* last = record.optional("last_full_index"); last != nullptr && last->kind != Json::Kind::Null) {
    store.last_full_index = read_unsigned(*last, kU64Max, "u64");
  }
  store.version = static_cast<std::uint32_t>(read_unsigned(record.required("version"), kU32Max, "u32"));
  return store;
}

}  // namespace vexdig
