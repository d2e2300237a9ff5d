/*
 * Converts a Schema to JSON and back, reporting bad input as SchemaError of kind InvalidJson.
 * Reading goes from schema_from_json to one entry, then to the options of its kind, using the
 * json_record helpers to pick members and check their types. Writing mirrors that path, so the two
 * option switches must agree on member names. parse_json_strict turns raw text into a JSON value
 * and rejects duplicate keys, which a parsed value could no longer reveal.
 */
#include "kerrix/schema/schema_json.h"

#include <fmt/format.h>

#include <set>

namespace kerrix {

namespace json_record {

void fail(const std::string& message) {
  throw SchemaError(SchemaError::Kind::InvalidJson, message);
}

// Words a value for error messages. Scalars include their content, and strings go through dump so
// that they appear quoted and escaped; containers give just their shape.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: return fmt::format("string {}", value.dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Collects the members of a record in the order of keys, with nullptr for an absent one. A record
// may be an object, where unknown keys are ignored, or an array, where position decides. min_len
// applies to arrays alone: with five keys and min_len 4, an array of four leaves the last slot
// null. The pointers refer into value, so it must outlive them.
std::vector<const Json*> fields(const Json& value, const std::vector<std::string_view>& keys, size_t min_len,
                                std::string_view record_name) {
  std::vector<const Json*> out(keys.size(), nullptr);
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key) out[i] = &member;
      }
    }
  } else if (value.is_array()) {
    if (value.size() < min_len || value.size() > keys.size()) {
      fail(fmt::format("invalid length {}, expected {} with {} elements", value.size(), record_name, keys.size()));
    }
    for (size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
  } else {
    fail(fmt::format("invalid type: {}, expected {}", describe(value), record_name));
  }
  return out;
}

// Turns a null slot from fields into a missing-field error. A member that is present but JSON null
// passes here and is judged by the type check that follows.
const Json& required(const Json* value, std::string_view key) {
  if (value == nullptr) fail(fmt::format("missing field `{}`", key));
  return *value;
}

bool as_bool(const Json& value) {
  if (!value.is_boolean()) fail(fmt::format("invalid type: {}, expected a boolean", describe(value)));
  return value.get<bool>();
}

// The library reports both signed and unsigned numbers as integers, so negatives are refused first
// with their own message. Floating point values fail the type check even when they are whole.
uint64_t as_unsigned(const Json& value, int bits) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    auto v = value.get<int64_t>();
    if (v < 0) fail(fmt::format("invalid value: integer `{}`, expected u{}", v, bits));
  }
  if (!value.is_number_integer()) fail(fmt::format("invalid type: {}, expected u{}", describe(value), bits));
  auto v = value.get<uint64_t>();
  // Shifting a 64-bit value by 64 is undefined, hence the test on bits first. For 8 bits, 300 >> 8
  // is 1 and fails, while 255 >> 8 is 0 and passes.
  if (bits < 64 && v >> bits != 0) fail(fmt::format("invalid value: integer `{}`, expected u{}", v, bits));
  return v;
}

std::string as_string(const Json& value) {
  if (!value.is_string()) fail(fmt::format("invalid type: {}, expected a string", describe(value)));
  return value.get<std::string>();
}

// Returns a position in names, which callers cast straight to an enum, so the list must follow
// enumerator order. A variant can be given as a string, as a number if allow_index is set, or as
// an object with one member whose value is null or an empty object, such as {"freq": null}.
size_t as_variant(const Json& value, const std::vector<std::string_view>& names, bool allow_index) {
  auto by_name = [&](const std::string& name) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    std::string expected;
    for (size_t i = 0; i < names.size(); ++i) {
      // Builds the list of choices: two names give "`a` or `b`", and three give "`a`, `b` or `c`",
      // which the message prefixes with "one of".
      expected += fmt::format("{}`{}`", i == 0 ? "" : (i + 1 == names.size() ? " or " : ", "), names[i]);
    }
    fail(fmt::format("unknown variant `{}`, expected {}{}", name, names.size() > 2 ? "one of " : "", expected));
  };
  if (value.is_string()) return by_name(value.get<std::string>());
  if (allow_index && value.is_number_integer()) {
    // The sign is tested on the signed value, because a negative number read as uint64_t would
    // turn into a huge index.
    bool negative = !value.is_number_unsigned() && value.get<int64_t>() < 0;
    if (negative || value.get<uint64_t>() >= names.size()) {
      fail(fmt::format("invalid value: {}, expected variant index 0 <= i < {}", describe(value), names.size()));
    }
    return value.get<size_t>();
  }
  if (value.is_object() && value.size() == 1) {
    auto member = value.begin();
    const Json& inner = member.value();
    if (inner.is_null() || (inner.is_object() && inner.empty())) return by_name(member.key());
  }
  fail(fmt::format("invalid type: {}, expected a variant name or a map with that single name as key", describe(value)));
}

}  // namespace json_record

namespace {

using json_record::Json;
namespace jr = json_record;

// Positions here are cast to FieldKind, and the two lists below are cast to IndexRecordOption and
// DateTimePrecision in the same way. Reordering one would silently change what a stored schema
// means.
const std::vector<std::string_view> kKinds{"text", "u64",   "i64",   "f64",         "bool",
                                           "date", "facet", "bytes", "json_object", "ip_addr"};
const std::vector<std::string_view> kRecords{"basic", "freq", "position"};
const std::vector<std::string_view> kPrecisions{"seconds", "milliseconds", "microseconds", "nanoseconds"};

Json indexing_to_json(const TextFieldIndexing& indexing) {
  Json out = Json::object();
  out["record"] = record_option_name(indexing.record);
  out["fieldnorms"] = indexing.fieldnorms;
  out["tokenizer"] = indexing.tokenizer;
  return out;
}

// A tokenizer takes the place of the flag, giving {"with_tokenizer": name}; without one the result
// is a bare boolean. fast_from_json accepts both shapes.
Json fast_to_json(const FastFieldTextOptions& fast) {
  if (!fast.with_tokenizer) return fast.enabled;
  Json out = Json::object();
  out["with_tokenizer"] = *fast.with_tokenizer;
  return out;
}

// Writes the options in the form options_from_json reads. coerce appears just when it is true,
// since the reader takes its absence as false.
Json options_to_json(const FieldType& type) {
  Json out = Json::object();
  switch (type.kind()) {
    case FieldKind::Text: {
      const auto& o = type.as<TextOptions>();
      // Text leaves out absent indexing, while JSON objects write null for it; indexing_from_json
      // reads both as no indexing.
      if (o.indexing) out["indexing"] = indexing_to_json(*o.indexing);
      out["stored"] = o.stored;
      out["fast"] = fast_to_json(o.fast);
      if (o.coerce) out["coerce"] = true;
      break;
    }
    case FieldKind::U64:
    case FieldKind::I64:
    case FieldKind::F64:
    case FieldKind::Bool: {
      const auto& o = type.as<NumericOptions>();
      out["indexed"] = o.indexed;
      out["fieldnorms"] = o.fieldnorms;
      out["fast"] = o.fast;
      out["stored"] = o.stored;
      if (o.coerce) out["coerce"] = true;
      break;
    }
    case FieldKind::Date: {
      const auto& o = type.as<DateOptions>();
      out["indexed"] = o.indexed;
      out["fieldnorms"] = o.fieldnorms;
      out["fast"] = o.fast;
      out["stored"] = o.stored;
      out["precision"] = precision_name(o.precision);
      break;
    }
    case FieldKind::Facet: out["stored"] = type.as<FacetOptions>().stored; break;
    case FieldKind::Bytes: {
      const auto& o = type.as<BytesOptions>();
      out["indexed"] = o.indexed;
      out["fieldnorms"] = o.fieldnorms;
      out["fast"] = o.fast;
      out["stored"] = o.stored;
      break;
    }
    case FieldKind::JsonObject: {
      const auto& o = type.as<JsonObjectOptions>();
      out["stored"] = o.stored;
      out["indexing"] = o.indexing ? indexing_to_json(*o.indexing) : Json(nullptr);
      out["fast"] = fast_to_json(o.fast);
      out["expand_dots_enabled"] = o.expand_dots_enabled;
      break;
    }
    case FieldKind::IpAddr: {
      const auto& o = type.as<IpAddrOptions>();
      out["fast"] = o.fast;
      out["stored"] = o.stored;
      out["indexed"] = o.indexed;
      out["fieldnorms"] = o.fieldnorms;
      break;
    }
  }
  return out;
}

// Treats JSON null like an absent member, for settings where null means unset.
bool present(const Json* value) {
  return value != nullptr && !value->is_null();
}

// The fallback covers an absent member alone. An explicit null reaches as_bool and is an error.
bool bool_or(const Json* value, bool fallback) {
  return value != nullptr ? jr::as_bool(*value) : fallback;
}

// Absent or null means not indexed. An empty object means indexed, with fieldnorms on and the
// record level and tokenizer left at the defaults of TextFieldIndexing.
std::optional<TextFieldIndexing> indexing_from_json(const Json* value) {
  if (!present(value)) return std::nullopt;
  auto f = jr::fields(*value, {"record", "fieldnorms", "tokenizer"}, 0, "struct TextFieldIndexing");
  TextFieldIndexing indexing;
  if (f[0] != nullptr) indexing.record = static_cast<IndexRecordOption>(jr::as_variant(*f[0], kRecords));
  indexing.fieldnorms = bool_or(f[1], true);
  if (f[2] != nullptr) indexing.tokenizer = jr::as_string(*f[2]);
  return indexing;
}

// Absent gives the default options. A boolean or an object with a string with_tokenizer is
// accepted; other shapes fail, including null and an object whose with_tokenizer is not a string.
FastFieldTextOptions fast_from_json(const Json* value) {
  if (value == nullptr) return {};
  if (value->is_boolean()) return FastFieldTextOptions::flag(value->get<bool>());
  if (value->is_object()) {
    auto found = value->find("with_tokenizer");
    if (found != value->end() && found->is_string()) return FastFieldTextOptions::tokenized(found->get<std::string>());
  }
  jr::fail("data did not match any variant of untagged enum FastFieldTextOptions");
}

// The key order passed to fields is also the order of the array form, so it is part of the
// accepted input and differs between kinds. The minimum length counts the leading keys that an
// array must supply.
FieldType options_from_json(FieldKind kind, const Json& value) {
  switch (kind) {
    case FieldKind::Text: {
      auto f = jr::fields(value, {"indexing", "stored", "fast", "coerce"}, 0, "struct TextOptions");
      return FieldType::text(TextOptions{.indexing = indexing_from_json(f[0]),
                                         .stored = bool_or(f[1], false),
                                         .fast = fast_from_json(f[2]),
                                         .coerce = bool_or(f[3], false)});
    }
    case FieldKind::U64:
    case FieldKind::I64:
    case FieldKind::F64:
    case FieldKind::Bool: {
      auto f = jr::fields(value, {"indexed", "fieldnorms", "fast", "stored", "coerce"}, 4, "struct NumericOptions");
      NumericOptions o;
      o.indexed = jr::as_bool(jr::required(f[0], "indexed"));
      // Fieldnorms follow indexed when left out or null, so {"indexed": true, "stored": false}
      // turns both on.
      o.fieldnorms = present(f[1]) ? jr::as_bool(*f[1]) : o.indexed;
      o.fast = bool_or(f[2], false);
      o.stored = jr::as_bool(jr::required(f[3], "stored"));
      o.coerce = bool_or(f[4], false);
      if (kind == FieldKind::U64) return FieldType::u64(o);
      if (kind == FieldKind::I64) return FieldType::i64(o);
      if (kind == FieldKind::F64) return FieldType::f64(o);
      return FieldType::boolean(o);
    }
    case FieldKind::Date: {
      auto f = jr::fields(value, {"indexed", "fieldnorms", "fast", "stored", "precision"}, 4, "struct DateOptions");
      DateOptions o;
      o.indexed = jr::as_bool(jr::required(f[0], "indexed"));
      // Unlike numeric and bytes options, dates must state fieldnorms; null is refused as well.
      o.fieldnorms = jr::as_bool(jr::required(f[1], "fieldnorms"));
      o.fast = bool_or(f[2], false);
      o.stored = jr::as_bool(jr::required(f[3], "stored"));
      if (f[4] != nullptr) o.precision = static_cast<DateTimePrecision>(jr::as_variant(*f[4], kPrecisions));
      return FieldType::date(o);
    }
    case FieldKind::Facet: {
      auto f = jr::fields(value, {"stored"}, 1, "struct FacetOptions");
      return FieldType::facet(FacetOptions{.stored = jr::as_bool(jr::required(f[0], "stored"))});
    }
    case FieldKind::Bytes: {
      auto f = jr::fields(value, {"indexed", "fieldnorms", "fast", "stored"}, 4, "struct BytesOptions");
      BytesOptions o;
      o.indexed = jr::as_bool(jr::required(f[0], "indexed"));
      o.fieldnorms = present(f[1]) ? jr::as_bool(*f[1]) : o.indexed;
      o.fast = jr::as_bool(jr::required(f[2], "fast"));
      o.stored = jr::as_bool(jr::required(f[3], "stored"));
      return FieldType::bytes(o);
    }
    case FieldKind::JsonObject: {
      auto f = jr::fields(value, {"stored", "indexing", "fast", "expand_dots_enabled"}, 3, "struct JsonObjectOptions");
      JsonObjectOptions o;
      o.stored = jr::as_bool(jr::required(f[0], "stored"));
      o.indexing = indexing_from_json(f[1]);
      // Going through required makes a missing fast an error here, where text options fall back to
      // the default.
      o.fast = fast_from_json(&jr::required(f[2], "fast"));
      o.expand_dots_enabled = bool_or(f[3], false);
      return FieldType::json_object(std::move(o));
    }
    case FieldKind::IpAddr: {
      auto f = jr::fields(value, {"fast", "stored", "indexed", "fieldnorms"}, 4, "struct IpAddrOptions");
      IpAddrOptions o;
      o.fast = jr::as_bool(jr::required(f[0], "fast"));
      o.stored = jr::as_bool(jr::required(f[1], "stored"));
      o.indexed = jr::as_bool(jr::required(f[2], "indexed"));
      o.fieldnorms = jr::as_bool(jr::required(f[3], "fieldnorms"));
      return FieldType::ip_addr(o);
    }
  }
  jr::fail("unknown field kind");
}

FieldEntry entry_from_json(const Json& value) {
  auto f = jr::fields(value, {"name", "type", "options"}, 3, "struct FieldEntry");
  std::string name = jr::as_string(jr::required(f[0], "name"));
  // The kind has to be known before the options are read, because it selects which members they
  // may hold.
  auto kind = static_cast<FieldKind>(jr::as_variant(jr::required(f[1], "type"), kKinds));
  return FieldEntry{std::move(name), options_from_json(kind, jr::required(f[2], "options"))};
}

}  // namespace

// Fields are written in id order, so reading the array back assigns the same ids.
Json schema_to_json(const Schema& schema) {
  Json out = Json::array();
  for (const auto& entry : schema.fields()) {
    Json field = Json::object();
    field["name"] = entry.name;
    field["type"] = field_kind_name(entry.field_type.kind());
    field["options"] = options_to_json(entry.field_type);
    out.push_back(std::move(field));
  }
  return out;
}

// An element's position becomes its field id, because the entries are added to the builder in
// array order. One bad entry abandons the whole schema.
Schema schema_from_json(const Json& value) {
  if (!value.is_array())
    jr::fail(fmt::format("invalid type: {}, expected a sequence of field entries", jr::describe(value)));
  SchemaBuilder builder;
  for (const auto& element : value) {
    try {
      builder.add_field(entry_from_json(element));
    } catch (const SchemaError& error) {
      // Errors already of kind InvalidJson pass through unchanged. Others, such as a repeated
      // field name, are reworded as InvalidJson so that callers see one kind for bad input.
      if (error.kind() == SchemaError::Kind::InvalidJson) throw;
      jr::fail(error.what());
    }
  }
  return std::move(builder).build();
}

// Keeps a stack with one key set per object still open, so a key clashes just within its own
// object: {"a": {"a": 1}} is accepted and {"a": 1, "a": 2} is not. The set is pushed at the
// object's start and popped at its end.
Json parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  auto check = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
      case Json::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!open_objects.back().insert(key).second) jr::fail(fmt::format("duplicate field `{}`", key));
        break;
      }
      case Json::parse_event_t::object_end: open_objects.pop_back(); break;
      default: break;
    }
    // Returning true keeps the parsed value; false would make the parser drop it.
    return true;
  };
  try {
    // The parse_error handler stands before the general one because it is a derived type and
    // carries the byte position.
    return Json::parse(text.begin(), text.end(), check);
  } catch (const nlohmann::json::parse_error& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: <reason>": the
    // reason, and where the reader stopped.
    std::string_view message = error.what();
    // The reason starts after the first ": " that follows the column. If the message has another
    // layout, it is kept whole.
    const size_t column = message.find(", column ");
    if (column != std::string_view::npos && message.find(": ", column) != std::string_view::npos) {
      message.remove_prefix(message.find(": ", column) + 2);
    }
    // The library counts bytes from 1, so one is subtracted for a zero-based offset. Zero is kept
    // as it is, since subtracting from it would wrap around.
    throw SchemaError(SchemaError::Kind::InvalidJson, std::string(message), error.byte == 0 ? 0 : error.byte - 1);
  } catch (const nlohmann::json::exception& error) {
    jr::fail(error.what());
  }
}

namespace json_record {

std::pair<size_t, size_t> line_and_column(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return {line, column + 1};
}

}  // namespace json_record

}  // namespace kerrix
