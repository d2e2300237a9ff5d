// The argument records of the tools, read from a call's "arguments" object.
//
//   SemanticSearchRequest request = parse_semantic_search_request(arguments);
//
// Keys the record does not have are ignored. A missing required key or a value of the wrong
// type throws RpcError -32602 "failed to deserialize parameters: " and a description that
// names the key.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vexdig::mcp {

struct SemanticSearchRequest {
  std::string query;                 // natural language or a code snippet
  std::optional<std::size_t> limit;  // absent or null: the tool's default
};

struct GetFileChunksRequest {
  std::string path;  // relative to the project root
};

// `arguments` may be null (no arguments given), which counts as an empty object.
[[nodiscard]] SemanticSearchRequest parse_semantic_search_request(const nlohmann::json& arguments);
[[nodiscard]] GetFileChunksRequest parse_get_file_chunks_request(const nlohmann::json& arguments);

}  // namespace vexdig::mcp
