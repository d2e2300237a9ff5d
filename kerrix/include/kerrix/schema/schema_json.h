// The JSON form of a schema: an array of {"name", "type", "options"} objects in field
// order, written with fixed key order and read leniently (keys in any order, unknown keys
// skipped, absent keys defaulted, records also as arrays of their values, names also as
// positions or single-key objects).
//
//   std::string text = schema_to_json(schema).dump();
//   Schema again = schema_from_json(parse_json_strict(text));
//
// Reading throws SchemaError (InvalidJson) with a message naming the key or value at fault.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "kerrix/schema/schema.h"

namespace kerrix {

[[nodiscard]] nlohmann::ordered_json schema_to_json(const Schema& schema);
[[nodiscard]] Schema schema_from_json(const nlohmann::ordered_json& value);

// Parses JSON text, refusing an object that carries a key twice ("duplicate field `k`")
// and text that is no JSON; both as SchemaError (InvalidJson). For text that is no JSON the
// error carries the offset of the byte where reading stopped.
[[nodiscard]] nlohmann::ordered_json parse_json_strict(std::string_view text);

namespace json_record {
using Json = nlohmann::ordered_json;
// An InvalidJson SchemaError.
[[noreturn]] void fail(const std::string& message);
// "string \"x\"", "integer `3`", "map", ... as a type error would name the value.
[[nodiscard]] std::string describe(const Json& value);
// The values of a record's declared keys, from an object (any order, unknown keys skipped)
// or an array (declared order, at least `min_len` values, at most all). Absent: nullptr.
[[nodiscard]] std::vector<const Json*> fields(const Json& value, const std::vector<std::string_view>& keys,
                                              size_t min_len, std::string_view record_name);
[[nodiscard]] const Json& required(const Json* value, std::string_view key);
[[nodiscard]] bool as_bool(const Json& value);
// Unsigned integer that fits `bits` bits.
[[nodiscard]] uint64_t as_unsigned(const Json& value, int bits);
[[nodiscard]] std::string as_string(const Json& value);
// A name from `names`: the string, its position, or a single-key object whose value is
// null (or, with `allow_empty_object`, {}). Returns the position.
// The 1-based line and column of the byte at `offset` of `text`.
[[nodiscard]] std::pair<size_t, size_t> line_and_column(std::string_view text, size_t offset);
[[nodiscard]] size_t as_variant(const Json& value, const std::vector<std::string_view>& names, bool allow_index = true);
}  // namespace json_record

}  // namespace kerrix
