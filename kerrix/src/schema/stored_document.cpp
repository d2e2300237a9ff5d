/*
 * Writes documents and values to a compact byte form and reads them back. A document is a count
 * followed by pairs of field id and value; a value is a type code followed by its payload, with
 * arrays and objects holding further values. Reading is two steps on one shared cursor:
 * read_value_type consumes the code, then deserialize_value consumes the payload for that type.
 * Read failures surface as DeserializeError, with low-level I/O errors converted on the way.
 */
#include "kerrix/schema/stored_document.h"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "kerrix/schema/schema_json.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/utf8.h"
#include "kerrix_common/vint.h"

namespace kerrix {

using kerrix_common::DateTime;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::VInt;
using Reader = std::span<const uint8_t>;

// The index is the StoredValueType, whose order differs from that of the byte codes in Code.
std::string_view stored_value_type_name(StoredValueType type) {
  static constexpr std::array<std::string_view, 14> kNames{"Null",      "String", "U64",    "I64",       "F64",
                                                           "DateTime",  "Facet",  "Bytes",  "IpAddr",    "Bool",
                                                           "PreTokStr", "Array",  "Object", "JSONObject"};
  return kNames[static_cast<size_t>(type)];
}

DeserializeError DeserializeError::unsupported_type(StoredValueType type) {
  return {
      Kind::UnsupportedType,
      fmt::format("Unsupported Type: {} cannot be deserialized from the given visitor", stored_value_type_name(type)),
      IoErrorKind::Other};
}

DeserializeError DeserializeError::type_mismatch(StoredValueType expected, StoredValueType actual) {
  return {Kind::TypeMismatch,
          fmt::format("Type Mismatch: Expected {} but found {}", stored_value_type_name(expected),
                      stored_value_type_name(actual)),
          IoErrorKind::Other};
}

// Keeps the kind of the I/O error, so a caller can still tell an input that ended early from
// invalid data.
DeserializeError DeserializeError::corrupted(const IoError& error) {
  return {Kind::CorruptedValue, "The value could not be read: " + error.message(), error.kind()};
}

DeserializeError DeserializeError::custom(std::string text) {
  return {Kind::Custom, text, IoErrorKind::Other};
}

namespace {

// Stored type codes.
enum Code : uint8_t {
  kString = 0,
  kU64 = 1,
  kI64 = 2,
  kFacet = 3,
  kBytes = 4,
  kDate = 5,
  kF64 = 6,
  kExtended = 7,
  kJsonObject = 8,
  kBool = 9,
  kIpAddr = 10,
  kNull = 11,
  kArray = 12,
  kObject = 13,
};
constexpr uint8_t kExtendedPreTokStr = 0;

// Writes the low byte first whatever the machine's own order: 258 becomes 2, 1 and six zero bytes.
void put_u64(uint64_t v, std::vector<uint8_t>& out) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Layout is the code byte, the length in bytes as a variable-length integer, then the raw bytes.
// It serves strings, facets and bytes alike and does not check for UTF-8.
void put_text(uint8_t code, std::string_view text, std::vector<uint8_t>& out) {
  out.push_back(code);
  VInt::serialize_into_vec(text.size(), out);
  out.insert(out.end(), text.begin(), text.end());
}

// Uses ordered_json so that members are written in the order assigned here, where the plain json
// type would sort them by name.
std::string pre_tokenized_json(const PreTokenizedString& text) {
  nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
  for (const auto& token : text.tokens) {
    nlohmann::ordered_json t;
    t["offset_from"] = token.offset_from;
    t["offset_to"] = token.offset_to;
    t["position"] = token.position;
    t["text"] = token.text;
    t["position_length"] = token.position_length;
    tokens.push_back(std::move(t));
  }
  nlohmann::ordered_json out;
  out["text"] = text.text;
  out["tokens"] = std::move(tokens);
  try {
    // Dumping throws on text that is not UTF-8. The failure leaves as an IoError, because this
    // belongs to writing, not to deserialization.
    return out.dump();
  } catch (const nlohmann::json::exception&) {  // text that is not UTF-8
    throw IoError(IoErrorKind::Other, "Failed to dump PreTokenizedString to json.");
  }
}

[[noreturn]] void fail_corrupted(IoErrorKind kind, const std::string& message) {
  throw DeserializeError::corrupted(IoError(kind, message));
}

// Runs a low-level read, turning its I/O error into CorruptedValue.
template <typename Read>
auto guarded(Read&& read) {
  try {
    return read();
  } catch (const IoError& error) {
    throw DeserializeError::corrupted(error);
  }
}

// The variable-length counterpart of read_u64, used for lengths and counts.
uint64_t read_vint(Reader& reader) {
  return guarded([&] { return VInt::deserialize(reader); });
}

uint64_t read_u64(Reader& reader) {
  return guarded([&] { return kerrix_common::deserialize<uint64_t>(reader); });
}

// Cuts len bytes off the front of the input and moves the reader past them. The length is checked
// before the reader moves, so a failed call leaves it in place. The result is a view into the
// input, so callers copy what they keep.
std::string_view take(Reader& reader, uint64_t len) {
  if (len > reader.size()) throw DeserializeError::corrupted(kerrix_common::unexpected_eof());
  std::string_view bytes(reinterpret_cast<const char*>(reader.data()), len);
  reader = reader.subspan(len);
  return bytes;
}

// A declared length that runs past the input is corruption, not a shorter text.
std::string read_text(Reader& reader) {
  // The reader is passed by reference, so the length has been consumed by the time take looks at
  // it.
  std::string_view bytes = take(reader, read_vint(reader));
  if (!kerrix_common::is_valid_utf8(bytes))
    fail_corrupted(IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  return std::string(bytes);
}

// Reads the JSON that pre_tokenized_json writes. Wrong shapes end in the same CorruptedValue
// error, and extra members are ignored.
PreTokenizedString parse_pre_tokenized(const std::string& text) {
  auto fail = [] { fail_corrupted(IoErrorKind::Other, "Failed to parse string data as PreTokenizedString."); };
  // With exceptions switched off, broken JSON yields a discarded value, which is not an object and
  // so fails the next test.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object() || !json.contains("text") || !json.contains("tokens") || !json["text"].is_string() ||
      !json["tokens"].is_array()) {
    fail();
  }
  PreTokenizedString out;
  out.text = json["text"].get<std::string>();
  for (const auto& t : json["tokens"]) {
    auto number = [&](const char* key) -> size_t {
      // Accepts just unsigned numbers, so -1 and 1.0 are refused. The object test comes first
      // because contains and indexing by key need an object; it also covers the text lookup
      // further down, which runs after these calls.
      if (!t.is_object() || !t.contains(key) || !t[key].is_number_unsigned()) fail();
      return t[key].get<size_t>();
    };
    Token token;
    token.offset_from = number("offset_from");
    token.offset_to = number("offset_to");
    token.position = number("position");
    token.position_length = number("position_length");
    if (!t.contains("text") || !t["text"].is_string()) fail();
    token.text = t["text"].get<std::string>();
    out.tokens.push_back(std::move(token));
  }
  return out;
}

// The length of the JSON object at the front of `text`, found by matching brackets outside
// strings; Custom errors for text that holds no complete object.
size_t json_object_length(std::string_view text) {
  size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string_view::npos) {
    auto [line, column] = json_record::line_and_column(text, text.size());
    throw DeserializeError::custom(fmt::format("EOF while parsing a value at line {} column {}", line, column));
  }
  if (text[i] != '{') {
    auto [line, column] = json_record::line_and_column(text, i);
    throw DeserializeError::custom(
        fmt::format("invalid type: expected a JSON object at line {} column {}", line, column));
  }
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      // Bounds nesting before the recursive work on the parsed value starts, using the same limit
      // as stored arrays and objects.
      if (++depth > kMaxStoredNesting) {
        auto [line, column] = json_record::line_and_column(text, i);
        throw DeserializeError::custom(fmt::format("recursion limit exceeded at line {} column {}", line, column));
      }
    } else if (c == '}' || c == ']') {
      // Reaching zero means the opening brace is closed; bytes after it belong to the next value.
      if (--depth == 0) return i + 1;
    }
  }
  auto [line, column] = json_record::line_and_column(text, text.size());
  throw DeserializeError::custom(fmt::format("EOF while parsing an object at line {} column {}", line, column));
}

// Reads an object stored as JSON text and leaves the reader just after it. serialize_value does
// not emit the JSON text code, so reading the rewritten bytes cannot lead back here.
OwnedValue read_legacy_json_object(Reader& reader) {
  std::string_view rest(reinterpret_cast<const char*>(reader.data()), reader.size());
  size_t len = json_object_length(rest);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(rest.substr(0, len));
  } catch (const nlohmann::json::exception& error) {
    throw DeserializeError::custom(error.what());
  }
  // The reader moves on after the parse succeeds, so malformed text leaves it where it was.
  reader = reader.subspan(len);
  // One pass through the stored form, so values come back as stored ones would.
  std::vector<uint8_t> bytes;
  serialize_value(OwnedValue::from_json(json), bytes);
  Reader again(bytes);
  return deserialize_value(again, read_value_type(again));
}

OwnedValue read_value_at_depth(Reader& reader, StoredValueType type, int depth);

// Reads the code and then the payload of one child. The caller passes its own depth plus one.
OwnedValue read_nested(Reader& reader, int depth) {
  StoredValueType type = read_value_type(reader);
  return read_value_at_depth(reader, type, depth);
}

// Expects the type code to be consumed already. depth counts the arrays and objects around this
// value; the limit keeps deeply nested input from exhausting the call stack.
OwnedValue read_value_at_depth(Reader& reader, StoredValueType type, int depth) {
  switch (type) {
    case StoredValueType::Null: return OwnedValue::null();
    case StoredValueType::String: return OwnedValue::str(read_text(reader));
    case StoredValueType::U64: return OwnedValue::u64(read_u64(reader));
    // Signed values are stored as their two's complement bits, so the cast restores the sign.
    case StoredValueType::I64: return OwnedValue::i64(static_cast<int64_t>(read_u64(reader)));
    case StoredValueType::F64: return OwnedValue::f64(u64_to_f64(read_u64(reader)));
    case StoredValueType::DateTime: {
      // Microseconds that do not fit in nanoseconds saturate rather than wrap.
      auto micros = static_cast<int64_t>(read_u64(reader));
      int64_t nanos = 0;
      // 5 microseconds become 5000 nanoseconds, while 9223372036854776 exceeds the 64-bit range
      // after scaling and becomes the maximum.
      if (__builtin_mul_overflow(micros, int64_t{1000}, &nanos)) {
        nanos = micros < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      }
      return OwnedValue::date(DateTime::from_timestamp_nanos(nanos));
    }
    case StoredValueType::Facet: return OwnedValue::facet(Facet::from_encoded(read_text(reader)));
    case StoredValueType::Bytes: {
      uint64_t len = read_vint(reader);
      return OwnedValue::bytes(std::string(take(reader, len)));
    }
    case StoredValueType::IpAddr: {
      std::string_view bytes = take(reader, 16);
      Ipv6Addr addr;
      // The address is stored with its bytes reversed, so stored byte 15 becomes addr[0];
      // serialize_value applies the same reversal.
      for (size_t i = 0; i < 16; ++i) addr[i] = static_cast<uint8_t>(bytes[15 - i]);
      return OwnedValue::ip_addr(addr);
    }
    case StoredValueType::Bool: {
      auto byte = static_cast<uint8_t>(take(reader, 1)[0]);
      if (byte > 1) fail_corrupted(IoErrorKind::InvalidData, "invalid bool value on deserialization, data corrupted");
      return OwnedValue::boolean(byte == 1);
    }
    case StoredValueType::PreTokStr: return OwnedValue::pre_tokenized(parse_pre_tokenized(read_text(reader)));
    case StoredValueType::Array: {
      // The test runs before the count is read. An outermost array has depth 0, so exactly
      // kMaxStoredNesting levels are allowed.
      if (depth >= kMaxStoredNesting) {
        fail_corrupted(IoErrorKind::InvalidData,
                       fmt::format("arrays and objects nested deeper than {} levels", kMaxStoredNesting));
      }
      uint64_t count = read_vint(reader);
      std::vector<OwnedValue> elements;
      // Capping by the remaining bytes keeps a corrupt count from reserving huge memory; the loop
      // then fails when the input runs out.
      elements.reserve(std::min<uint64_t>(count, reader.size()));  // every element takes a byte at least
      for (uint64_t i = 0; i < count; ++i) elements.push_back(read_nested(reader, depth + 1));
      return OwnedValue::array(std::move(elements));
    }
    case StoredValueType::Object: {
      if (depth >= kMaxStoredNesting) {
        fail_corrupted(IoErrorKind::InvalidData,
                       fmt::format("arrays and objects nested deeper than {} levels", kMaxStoredNesting));
      }
      // Counts keys and values separately, so two members are stored as 4. The pairs start at 0
      // and 2, and a count of 3 reads one pair.
      uint64_t count = read_vint(reader);
      OwnedObject object;
      // An odd count's last key has no value: the reader stops after the last full pair.
      for (uint64_t read = 0; read + 1 < count; read += 2) {
        StoredValueType key_type = read_value_type(reader);
        // Keys carry a type code like other values, and a code other than String is reported as a
        // type mismatch.
        if (key_type != StoredValueType::String) {
          throw DeserializeError::type_mismatch(StoredValueType::String, key_type);
        }
        std::string key = read_text(reader);
        object.insert(std::move(key), read_nested(reader, depth + 1));
      }
      return OwnedValue::object(std::move(object));
    }
    case StoredValueType::JSONObject: return read_legacy_json_object(reader);
  }
  // Reached just for a type outside the cases above, since those return or throw.
  throw DeserializeError::unsupported_type(type);
}

}  // namespace

// Appends to out, so values can be written one after another. Containers write their count first
// and then recurse, and the layouts must match the cases in read_value_at_depth.
void serialize_value(const OwnedValue& value, std::vector<uint8_t>& out) {
  switch (value.kind()) {
    case ValueKind::Null: out.push_back(kNull); break;
    case ValueKind::Str: put_text(kString, *value.as_str(), out); break;
    case ValueKind::PreTokStr: {
      std::string json = pre_tokenized_json(*value.as_pre_tokenized());
      out.push_back(kExtended);
      // The second code takes the place of put_text's type byte, giving 7, 0, length, JSON.
      // read_value_type consumes both codes before the text is read.
      put_text(kExtendedPreTokStr, json, out);
      break;
    }
    case ValueKind::U64:
      out.push_back(kU64);
      put_u64(*value.as_u64(), out);
      break;
    case ValueKind::I64:
      out.push_back(kI64);
      put_u64(static_cast<uint64_t>(*value.as_i64()), out);
      break;
    case ValueKind::F64:
      out.push_back(kF64);
      // f64_to_u64 here and u64_to_f64 in the reader form a pair and have to change together.
      put_u64(f64_to_u64(*value.as_f64()), out);
      break;
    case ValueKind::Bool:
      out.push_back(kBool);
      out.push_back(*value.as_bool() ? 1 : 0);
      break;
    case ValueKind::Date:
      out.push_back(kDate);
      // Dates are kept in microseconds, so finer parts are lost: 1999 nanoseconds are stored as 1
      // and come back as 1000. Division truncates toward zero, also for negative times.
      put_u64(static_cast<uint64_t>(value.as_date()->into_timestamp_nanos() / 1000), out);
      break;
    case ValueKind::Facet: put_text(kFacet, value.as_facet()->encoded(), out); break;
    case ValueKind::Bytes: put_text(kBytes, *value.as_bytes(), out); break;
    case ValueKind::Array: {
      const auto& elements = *value.as_array();
      out.push_back(kArray);
      VInt::serialize_into_vec(elements.size(), out);
      for (const auto& element : elements) serialize_value(element, out);
      break;
    }
    case ValueKind::Object: {
      const auto& members = value.as_object()->members();
      out.push_back(kObject);
      VInt::serialize_into_vec(2 * members.size(), out);
      for (const auto& [key, member] : members) {
        put_text(kString, key, out);
        serialize_value(member, out);
      }
      break;
    }
    case ValueKind::IpAddr: {
      Ipv6Addr addr = *value.as_ip_addr();
      out.push_back(kIpAddr);
      for (size_t i = 0; i < 16; ++i) out.push_back(addr[15 - i]);
      break;
    }
  }
}

// Writes the values whose field is marked stored in the schema and skips the rest without an
// error.
void serialize_document(const OwnedDocument& document, const Schema& schema, std::vector<uint8_t>& out) {
  auto stored = [&](Field field) {
    // The id is tested first, so an id the schema does not have counts as not stored instead of
    // being looked up.
    return field.id < schema.num_fields() && schema.get_field_entry(field).is_stored();
  };
  uint64_t count = 0;
  // The count precedes the values, which takes a first pass with the same filter. If the two
  // passes disagreed, the reader would lose its place.
  for (const auto& [field, value] : document.field_values()) count += stored(field) ? 1 : 0;
  VInt::serialize_into_vec(count, out);
  for (const auto& [field, value] : document.field_values()) {
    if (!stored(field)) continue;
    // The id takes four bytes, low byte first, and comes before the type code.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(field.id >> (8 * i)));
    // At the top level a pre-tokenized string is stored as plain text without its tokens. Inside
    // an array or object it goes through serialize_value and keeps them.
    if (const auto* pre = value.as_pre_tokenized()) {
      put_text(kString, pre->text, out);
    } else {
      serialize_value(value, out);
    }
  }
}

// Consumes one byte, or two for the extended code, and maps it to a type. The table is ordered by
// Code, so entry 5 is DateTime to match kDate.
StoredValueType read_value_type(Reader& reader) {
  static constexpr std::array<StoredValueType, 14> kByCode{
      StoredValueType::String,     StoredValueType::U64,      StoredValueType::I64,    StoredValueType::Facet,
      StoredValueType::Bytes,      StoredValueType::DateTime, StoredValueType::F64,    StoredValueType::PreTokStr,
      StoredValueType::JSONObject, StoredValueType::Bool,     StoredValueType::IpAddr, StoredValueType::Null,
      StoredValueType::Array,      StoredValueType::Object};
  auto code = static_cast<uint8_t>(take(reader, 1)[0]);
  if (code >= kByCode.size()) {
    fail_corrupted(IoErrorKind::InvalidData, fmt::format("No field type is associated with code {}", code));
  }
  // The extended code needs a second byte to name the type. PreTokStr is the one value known here,
  // so the table can hold it directly.
  if (code == kExtended) {
    auto extended = static_cast<uint8_t>(take(reader, 1)[0]);
    if (extended != kExtendedPreTokStr) {
      fail_corrupted(IoErrorKind::InvalidData,
                     fmt::format("No extended field type is associated with code {}", extended));
    }
  }
  return kByCode[code];
}

// Must follow read_value_type on the same reader. Nesting is counted afresh from this value.
OwnedValue deserialize_value(Reader& reader, StoredValueType type) {
  return read_value_at_depth(reader, type, 0);
}

// Reads count pairs of field id and value without consulting a schema, so ids are returned as
// found. An error part way discards what was read, and bytes after the last pair are not looked
// at.
OwnedDocument deserialize_document(Reader bytes) {
  Reader reader = bytes;
  uint64_t count = read_vint(reader);
  OwnedDocument document;
  for (uint64_t i = 0; i < count; ++i) {
    auto field = guarded([&] { return kerrix_common::deserialize<uint32_t>(reader); });
    // The type is read while the arguments are evaluated; the reader is shared by reference, so
    // the payload read starts just after the code.
    document.add(Field{field}, deserialize_value(reader, read_value_type(reader)));
  }
  return document;
}

}  // namespace kerrix
