/*
 * Turns the JSON arguments of a tool call into typed request records. Each parser first gets an
 * object to look in, then reads its keys through helpers that either return a checked value or
 * throw through one shared function, so every rejection has the same code and message prefix.
 * Nothing is kept between calls except a constant empty object.
 */
#include "mcp/tool_arguments.h"

#include <fmt/format.h>

#include <limits>

#include "mcp/rpc_error.h"

namespace vexdig::mcp {
namespace {

using nlohmann::json;

// Being noreturn lets the helpers below end in a call to it without a return value.
[[noreturn]] void fail(const std::string& description) {
  throw RpcError(kInvalidParams, "failed to deserialize parameters: " + description);
}

// The value as an error message shows it: its kind, and the value itself for scalars.
std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", value.dump());
    case json::value_t::number_float: return fmt::format("floating point `{}`", value.dump());
    case json::value_t::string: return fmt::format("string {}", value.dump());
    case json::value_t::array: return "array";
    default: return "object";
  }
}

// Returns a reference, either to the caller's value or to the static empty object, so the result
// must not outlive `arguments`.
const json& arguments_object(const json& arguments) {
  static const json empty = json::object();
  if (arguments.is_null()) return empty;
  if (!arguments.is_object()) fail(fmt::format("invalid type: {}, expected an object", describe(arguments)));
  return arguments;
}

std::string required_string(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) fail(fmt::format("missing field `{}`", key));
  if (!found->is_string()) fail(fmt::format("invalid type for `{}`: {}, expected a string", key, describe(*found)));
  return found->get<std::string>();
}

std::optional<std::size_t> optional_count(const json& object, const char* key) {
  const auto found = object.find(key);
  // An explicit null counts as absent, unlike in required_string, where null is a type error.
  if (found == object.end() || found->is_null()) return std::nullopt;
  // Parsed text gives non-negative integers the unsigned type; built values may be signed.
  const bool non_negative =
      found->is_number_unsigned() || (found->is_number_integer() && found->get<std::int64_t>() >= 0);
  // The sign is checked before the unsigned read, as -1 would otherwise wrap to a huge count. A
  // limit of -1 or 2.0 falls through to the error, the latter because it parses as a float.
  if (non_negative && found->get<std::uint64_t>() <= std::numeric_limits<std::size_t>::max()) {
    return static_cast<std::size_t>(found->get<std::uint64_t>());
  }
  fail(fmt::format("invalid value for `{}`: {}, expected a non-negative integer", key, describe(*found)));
}

}  // namespace

SemanticSearchRequest parse_semantic_search_request(const json& arguments) {
  const json& object = arguments_object(arguments);
  SemanticSearchRequest request;
  request.query = required_string(object, "query");
  request.limit = optional_count(object, "limit");
  return request;
}

GetFileChunksRequest parse_get_file_chunks_request(const json& arguments) {
  return GetFileChunksRequest{required_string(arguments_object(arguments), "path")};
}

}  // namespace vexdig::mcp
