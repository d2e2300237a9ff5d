/*
 * Converts index settings, segment records and the whole index meta to and from JSON. The readers
 * pass a fixed list of names to fields(), address the result by position in that list and treat a
 * null pointer as an absent field, so the list and the positions must change together. Reading
 * also registers each segment in the given inventory, so parsing yields tracked metas and not
 * plain values.
 */
#include "kerrix/index/index_meta.h"

#include <fmt/format.h>

#include "kerrix/schema/schema_json.h"

namespace kerrix {

namespace {

using Json = nlohmann::ordered_json;
namespace jr = json_record;

// The writer uses the enum's numeric value as index and the reader casts the position back to
// Order, so the sequence here must match the enum.
const std::vector<std::string_view> kOrders{"Asc", "Desc"};
const std::vector<std::string_view> kCompressors{"none", "lz4"};

// A name or a single-key object whose value is null; no positions.
size_t named_variant(const Json& value, const std::vector<std::string_view>& names) {
  // A variant carries no value, so an object with the key lz4 and the value 1 is refused here,
  // while the same key with null, or the plain string, goes on to as_variant().
  if (value.is_object() && value.size() == 1 && !value.begin().value().is_null()) {
    jr::fail(fmt::format("invalid type: {}, expected a variant name or a map with that single name as key",
                         jr::describe(value)));
  }
  return jr::as_variant(value, names, /*allow_index=*/false);
}

Compressor compressor_from_json(const Json& value) {
  // The name is picked out ahead of the general lookup so that zstd gets a message of its own;
  // other unknown names are left to named_variant().
  std::string name;
  if (value.is_string()) name = value.get<std::string>();
  if (value.is_object() && value.size() == 1) name = value.begin().key();
  if (name == "zstd") jr::fail("unsupported variant `zstd`, please enable Kerrix's `zstd-compression` feature");
  // Position 0 is None and any other accepted position becomes Lz4, so a third entry in
  // kCompressors would be read as Lz4 until this line changes too.
  return named_variant(value, kCompressors) == 0 ? Compressor::None : Compressor::Lz4;
}

Json delete_to_json(const DeleteMeta& deletes) {
  Json out = Json::object();
  out["num_deleted_docs"] = deletes.num_deleted_docs;
  out["opstamp"] = deletes.opstamp;
  return out;
}

std::optional<DeleteMeta> delete_from_json(const Json* value) {
  // Absent and null both mean no deletes; segment_to_json() writes the null form.
  if (value == nullptr || value->is_null()) return std::nullopt;
  auto f = jr::fields(*value, {"num_deleted_docs", "opstamp"}, 2, "struct DeleteMeta");
  return DeleteMeta{static_cast<uint32_t>(jr::as_unsigned(jr::required(f[0], "num_deleted_docs"), 32)),
                    jr::as_unsigned(jr::required(f[1], "opstamp"), 64)};
}

Json segment_to_json(const InnerSegmentMeta& segment) {
  Json out = Json::object();
  out["segment_id"] = segment.segment_id.hyphenated_string();
  out["max_doc"] = segment.max_doc;
  out["deletes"] = segment.deletes ? delete_to_json(*segment.deletes) : Json(nullptr);
  return out;
}

InnerSegmentMeta segment_from_json(const Json& value) {
  auto f = jr::fields(value, {"segment_id", "max_doc", "deletes"}, 2, "struct InnerSegmentMeta");
  return InnerSegmentMeta{SegmentId::from_uuid_string(jr::as_string(jr::required(f[0], "segment_id"))),
                          static_cast<uint32_t>(jr::as_unsigned(jr::required(f[1], "max_doc"), 32)),
                          delete_from_json(f[2])};
}

}  // namespace

Json index_settings_to_json(const IndexSettings& settings) {
  Json out = Json::object();
  if (settings.sort_by_field) {
    Json sort = Json::object();
    sort["field"] = settings.sort_by_field->field;
    sort["order"] = kOrders[static_cast<size_t>(settings.sort_by_field->order)];
    out["sort_by_field"] = std::move(sort);
  }
  out["docstore_compression"] = kCompressors[static_cast<size_t>(settings.docstore_compression)];
  // Only false is written. On reading, an absent key keeps the value IndexSettings starts with, so
  // that default has to be true for a round trip to hold.
  if (!settings.docstore_compress_dedicated_thread) out["docstore_compress_dedicated_thread"] = false;
  out["docstore_blocksize"] = settings.docstore_blocksize;
  return out;
}

IndexSettings index_settings_from_json(const Json& value) {
  auto f = jr::fields(
      value, {"sort_by_field", "docstore_compression", "docstore_compress_dedicated_thread", "docstore_blocksize"}, 0,
      "struct IndexSettings");
  IndexSettings settings;
  // Here null counts as no sorting. For the three fields below only absence keeps the default, and
  // a null is handed to the function that reads the value.
  if (f[0] != nullptr && !f[0]->is_null()) {
    auto sort = jr::fields(*f[0], {"field", "order"}, 2, "struct IndexSortByField");
    settings.sort_by_field =
        IndexSortByField{jr::as_string(jr::required(sort[0], "field")),
                         static_cast<Order>(named_variant(jr::required(sort[1], "order"), kOrders))};
  }
  if (f[1] != nullptr) settings.docstore_compression = compressor_from_json(*f[1]);
  if (f[2] != nullptr) settings.docstore_compress_dedicated_thread = jr::as_bool(*f[2]);
  if (f[3] != nullptr) settings.docstore_blocksize = jr::as_unsigned(*f[3], 64);
  return settings;
}

Json index_meta_to_json(const IndexMeta& meta) {
  Json out = Json::object();
  out["index_settings"] = index_settings_to_json(meta.index_settings);
  Json segments = Json::array();
  for (const auto& segment : meta.segments) segments.push_back(segment_to_json(segment.stored()));
  out["segments"] = std::move(segments);
  out["schema"] = schema_to_json(meta.schema);
  out["opstamp"] = meta.opstamp;
  if (meta.payload) out["payload"] = *meta.payload;
  return out;
}

IndexMeta index_meta_from_json(const Json& value, const SegmentMetaInventory& inventory) {
  if (!value.is_object() && !value.is_array()) {
    jr::fail(fmt::format("invalid type: {}, expected struct IndexMeta", jr::describe(value)));
  }
  auto f = jr::fields(value, {"index_settings", "segments", "schema", "opstamp", "payload"}, 3, "struct IndexMeta");
  IndexMeta meta;
  if (f[0] != nullptr) meta.index_settings = index_settings_from_json(*f[0]);
  const Json& segments = jr::required(f[1], "segments");
  if (!segments.is_array()) jr::fail(fmt::format("invalid type: {}, expected a sequence", jr::describe(segments)));
  // track_stored() registers the meta with the temporary store flag off, so list_files() leaves
  // that file out for a segment loaded from the meta file.
  for (const auto& segment : segments) meta.segments.push_back(inventory.track_stored(segment_from_json(segment)));
  meta.schema = schema_from_json(jr::required(f[2], "schema"));
  meta.opstamp = jr::as_unsigned(jr::required(f[3], "opstamp"), 64);
  if (f[4] != nullptr && !f[4]->is_null()) meta.payload = jr::as_string(*f[4]);
  return meta;
}

}  // namespace kerrix
