// The records of the index meta file (`meta.json`): index settings, segment entries with
// their deletions, the schema, the last commit's opstamp and its optional payload. Written
// in one fixed key order; read leniently (keys in any order, unknown keys skipped, repeated
// keys refused, absent keys defaulted, records also as arrays of their values).
//
//   nlohmann::ordered_json json = index_meta_to_json(meta);
//   IndexMeta again = index_meta_from_json(parse_json_strict(json.dump(2)), inventory);
//
// Reading throws SchemaError (InvalidJson) naming the key or value at fault.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerrix/index/segment_meta.h"
#include "kerrix/schema/schema.h"

namespace kerrix {

enum class Compressor : uint8_t { None = 0, Lz4 = 1 };
enum class Order : uint8_t { Asc, Desc };

struct IndexSortByField {
  std::string field;
  Order order = Order::Asc;
  bool operator==(const IndexSortByField&) const = default;
};

struct IndexSettings {
  std::optional<IndexSortByField> sort_by_field;
  Compressor docstore_compression = Compressor::Lz4;
  bool docstore_compress_dedicated_thread = true;
  uint64_t docstore_blocksize = 16384;
  bool operator==(const IndexSettings&) const = default;
};

struct IndexMeta {
  IndexSettings index_settings;
  // Registered in the inventory they were read with.
  std::vector<SegmentMeta> segments;
  Schema schema;
  Opstamp opstamp = 0;
  std::optional<std::string> payload;
  bool operator==(const IndexMeta&) const = default;
};

[[nodiscard]] nlohmann::ordered_json index_settings_to_json(const IndexSettings& settings);
[[nodiscard]] IndexSettings index_settings_from_json(const nlohmann::ordered_json& value);
[[nodiscard]] nlohmann::ordered_json index_meta_to_json(const IndexMeta& meta);
// Registers every segment read in `inventory`, its temporary-store flag clear.
[[nodiscard]] IndexMeta index_meta_from_json(const nlohmann::ordered_json& value,
                                             const SegmentMetaInventory& inventory);

}  // namespace kerrix
