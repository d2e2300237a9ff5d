// The JSON answers of the HTTP API: compact, UTF-8, keys in the order of the fields below.
//
//   std::string body = to_json(HealthResponse{.indexed_files = 3, .indexed_chunks = 40, .model = "minilm-l6-q"});
//   // {"status":"ready","indexed_files":3,"indexed_chunks":40,"model":"minilm-l6-q"}
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vexdig {

struct HealthResponse {
  std::uint64_t indexed_files = 0;
  std::uint64_t indexed_chunks = 0;
  std::string model;  // written after "status":"ready"
};

struct StatusResponse {
  std::uint64_t files = 0;
  std::uint64_t chunks = 0;
  bool indexed = false;
  std::string model;
  std::uint64_t dimensions = 0;
};

struct SearchResponseItem {
  std::string path;     // relative to the project root
  std::string content;  // cut to kMaxResultContentBytes
  std::uint64_t start_line = 0;
  std::uint64_t end_line = 0;
  std::string kind;
  float score = 0;  // shortest round-trip form; null when not finite
};

struct SearchResponse {
  std::vector<SearchResponseItem> results;
  std::string query;
  std::uint64_t took_ms = 0;
};

inline constexpr std::size_t kMaxResultContentBytes = 200;

[[nodiscard]] std::string to_json(const HealthResponse& response);
[[nodiscard]] std::string to_json(const StatusResponse& response);
[[nodiscard]] std::string to_json(const SearchResponse& response);

// `content` when it has at most 200 bytes; else its longest prefix of at most 200 bytes that
// ends on a character boundary, followed by "...".
[[nodiscard]] std::string cut_result_content(std::string_view content);

// The stored path with the root's text removed from its front (when it starts with it) and
// then every leading "/" removed: "<root>/src/main.rs" gives "src/main.rs".
[[nodiscard]] std::string relative_result_path(std::string_view stored_path, const std::filesystem::path& root);

}  // namespace vexdig
