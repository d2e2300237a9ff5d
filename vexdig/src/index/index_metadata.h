// "metadata.json" of a store folder: which model built the store, its vector length and
// when. The index command writes it last, so a store folder without it is an index run that
// did not finish; search and the servers read the model back from it.
//
//   write_index_metadata(store_dir, {384, format_rfc3339_utc(now), "…", "minilm-l6-q"});
//   if (auto meta = read_index_metadata(store_dir)) use(meta->model_short_name);
//
// The file is pretty JSON (two-space indentation, keys in ascending order, no final line
// end):
//   {
//     "dimensions": 384,
//     "indexed_at": "2026-12-16T20:51:03.120+00:00",
//     "model_name": "sentence-transformers/all-MiniLM-L6-v2 (quantized)",
//     "model_short_name": "minilm-l6-q"
//   }
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vexdig {

inline constexpr std::string_view kIndexMetadataFileName = "metadata.json";

struct IndexMetadata {
  std::uint64_t dimensions = 0;
  std::string indexed_at;  // RFC 3339, UTC, "+00:00"
  std::string model_name;  // long name
  std::string model_short_name;

  friend bool operator==(const IndexMetadata&, const IndexMetadata&) = default;
};

// `time` in UTC as YYYY-MM-DDThh:mm:ss, then a point and 3, 6 or 9 digits (the fewest that
// state the nanoseconds exactly) unless the fraction is zero, then "+00:00".
[[nodiscard]] std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// The file's text.
[[nodiscard]] std::string encode_index_metadata(const IndexMetadata& metadata);

// Replaces "metadata.json" of `store_dir` atomically. Throws vexdig::Error.
void write_index_metadata(const std::filesystem::path& store_dir, const IndexMetadata& metadata);

// The metadata of `store_dir`, or nothing when the file does not exist (no store, or an
// index run that did not finish). Throws vexdig::Error "Failed to read metadata.json: ..."
// when it cannot be read, is not JSON, or lacks a member of the right type.
[[nodiscard]] std::optional<IndexMetadata> read_index_metadata(const std::filesystem::path& store_dir);

}  // namespace vexdig
