/*
 * Checks how IndexMeta is turned into JSON text and read back: the exact text written, the loose
 * forms the reader takes, the message for each refused text, and random records that must survive
 * a write, a read and a second write. Texts go through read(), which parses strictly and then
 * builds the record, and segments made by hand go through stored(). Both register their segments
 * in one inventory shared by the tests, which is harmless here because records are compared by
 * value and the inventory is never listed.
 */
#include "kerrix/index/index_meta.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "kerrix/schema/schema_json.h"
#include "project_schema.h"

namespace kerrix {
namespace {

// The static is built on first use and lives until the process ends, so it outlasts the metas the
// tests create from it.
const SegmentMetaInventory& inventory() {
  static const SegmentMetaInventory instance;
  return instance;
}

IndexMeta read(std::string_view text) {
  return index_meta_from_json(parse_json_strict(text), inventory());
}

SegmentMeta stored(const InnerSegmentMeta& inner) {
  return inventory().track_stored(inner);
}

// Gives the message of the SchemaError, or "accepted" when nothing is thrown, so a text that is
// wrongly taken shows up as a plain mismatch against the expected message. An exception of another
// type passes through and fails the test.
std::string read_error(std::string_view text) {
  try {
    (void)read(text);
  } catch (const SchemaError& error) {
    return error.what();
  }
  return "accepted";
}

// The third group starts with 8, not 4, so reading an id does not depend on it being a version 4
// UUID.
constexpr std::string_view kId = "0123abcd-4567-89ef-0123-456789abcdef";

// Both arguments are pasted in as raw JSON, which lets a caller pass a wrong type on purpose. The
// doubled braces are how fmt writes a literal brace.
std::string meta_with(std::string_view settings, std::string_view segments = "[]") {
  return fmt::format(R"({{"index_settings":{},"segments":{},"schema":[],"opstamp":3}})", settings, segments);
}

TEST(IndexMeta, NewIndexIsWrittenWithDefaultsOnly) {
  IndexMeta meta;
  EXPECT_EQ(index_meta_to_json(meta).dump(),
            R"({"index_settings":{"docstore_compression":"lz4","docstore_blocksize":16384},"segments":[],)"
            R"("schema":[],"opstamp":0})");
  // The dedicated thread setting is written only when it is false. The default, true, is absent
  // from the text above, and an empty settings object reads back as true.
  IndexSettings settings{.docstore_compress_dedicated_thread = false};
  EXPECT_EQ(index_settings_to_json(settings).dump(),
            R"({"docstore_compression":"lz4","docstore_compress_dedicated_thread":false,"docstore_blocksize":16384})");
  EXPECT_TRUE(index_settings_from_json(nlohmann::ordered_json::object()).docstore_compress_dedicated_thread);
}

TEST(IndexMeta, FullRecordWrittenInOrderAndReadBack) {
  IndexMeta meta;
  meta.index_settings = {IndexSortByField{"chunk_id", Order::Desc}, Compressor::None, true, 4096};
  // The same id appears twice on purpose: the list keeps both entries in order and does not merge
  // them by id. The second one shows that absent deletes are written as null.
  meta.segments = {stored({SegmentId::from_uuid_string(kId), 10, DeleteMeta{2, 7}}),
                   stored({SegmentId::from_uuid_string(kId), 4, std::nullopt})};
  meta.schema = testing_support::project_schema();
  meta.opstamp = 9;
  meta.payload = "a \"quoted\"\n payload";
  std::string text = index_meta_to_json(meta).dump();
  // Compares only the part before the schema, so this test does not depend on how the schema is
  // written.
  EXPECT_EQ(
      text.substr(0, text.find(R"(,"schema")")),
      R"({"index_settings":{"sort_by_field":{"field":"chunk_id","order":"Desc"},"docstore_compression":"none",)"
      R"("docstore_blocksize":4096},"segments":[{"segment_id":"0123abcd-4567-89ef-0123-456789abcdef","max_doc":10,)"
      R"("deletes":{"num_deleted_docs":2,"opstamp":7}},{"segment_id":"0123abcd-4567-89ef-0123-456789abcdef",)"
      R"("max_doc":4,"deletes":null}])");
  // Searches from the end because `,"opstamp"` also occurs earlier, inside the deletes of the
  // first segment.
  EXPECT_EQ(text.substr(text.rfind(R"(,"opstamp")")), R"(,"opstamp":9,"payload":"a \"quoted\"\n payload"})");
  EXPECT_EQ(read(text), meta);
  EXPECT_EQ(read(index_meta_to_json(meta).dump(2)), meta);
}

TEST(IndexMeta, LenientReading) {
  // The fields stand in another order, `comment` is unknown and skipped, and the absent
  // index_settings give the defaults.
  IndexMeta defaults = read(R"({"opstamp":3,"schema":[],"segments":[],"comment":"x"})");
  EXPECT_EQ(defaults.index_settings, IndexSettings{});
  EXPECT_EQ(read(meta_with("{}")).index_settings, IndexSettings{});
  // A null sort field counts as absent, and a variant may be written as a map from its name to
  // null.
  EXPECT_EQ(read(meta_with(R"({"sort_by_field":null,"docstore_compression":{"none":null}})"))
                .index_settings.docstore_compression,
            Compressor::None);
  auto segments = read(meta_with("{}", fmt::format(R"([{{"max_doc":1,"segment_id":"{}"}}])", kId))).segments;
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].deletes(), std::nullopt);
  // A record may also be an array of its fields in order. Here that is id, max_doc and deletes,
  // and the inner [1,2] gives 1 deleted doc at opstamp 2. The id is in upper case without hyphens
  // and still equals kId.
  EXPECT_EQ(read(meta_with("{}", R"([["0123ABCD456789EF0123456789ABCDEF",5,[1,2]]])")).segments[0].stored(),
            (InnerSegmentMeta{SegmentId::from_uuid_string(kId), 5, DeleteMeta{1, 2}}));
  EXPECT_EQ(read(R"([{},[],[],3,null])").opstamp, 3u);
  // The reader takes the full u64 range; 18446744073709551615 is 2^64 - 1.
  EXPECT_EQ(read(meta_with(R"({"docstore_blocksize":18446744073709551615})")).index_settings.docstore_blocksize,
            UINT64_MAX);
}

TEST(IndexMeta, Refusals) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Stops right after `"max_doc":`, so a case appends the value and the closing brackets. Adding
  // `4294967296}]` gives 2^32, one more than a u32 can hold.
  const std::string segment = fmt::format(R"({{"segment_id":"{}","max_doc":)", kId);
  const std::vector<Case> cases{
      {R"({"schema":[],"opstamp":1})", "missing field `segments`"},
      {R"({"segments":[],"opstamp":1})", "missing field `schema`"},
      {R"({"segments":[],"schema":[]})", "missing field `opstamp`"},
      {R"({"segments":[],"segments":[],"schema":[],"opstamp":1})", "duplicate field `segments`"},
      {meta_with(R"({"docstore_compression":"zstd"})"),
       "unsupported variant `zstd`, please enable Kerrix's `zstd-compression` feature"},
      {meta_with(R"({"docstore_compression":"brotli"})"), "unknown variant `brotli`, expected `none` or `lz4`"},
      {meta_with(R"({"sort_by_field":{"field":"a","order":"desc"}})"),
       "unknown variant `desc`, expected `Asc` or `Desc`"},
      {meta_with(R"({"sort_by_field":{"field":"a"}})"), "missing field `order`"},
      {meta_with(R"({"sort_by_field":{"order":"Asc"}})"), "missing field `field`"},
      {meta_with("{}", "[" + segment + "4294967296}]"), "invalid value: integer `4294967296`, expected u32"},
      {meta_with("{}", "[" + segment + "-1}]"), "invalid value: integer `-1`, expected u32"},
      {meta_with("{}", "[" + segment + "1.5}]"), "invalid type: floating point `1.5`, expected u32"},
      {meta_with("{}", R"([{"max_doc":1}])"), "missing field `segment_id`"},
      {meta_with("{}", fmt::format(R"([{{"segment_id":"{}"}}])", kId)), "missing field `max_doc`"},
      {meta_with("{}", "[" + segment + R"(1,"deletes":{"opstamp":1}}])"), "missing field `num_deleted_docs`"},
      {meta_with("{}", R"([{"segment_id":"nope","max_doc":1}])"),
       "UUID parsing failed: invalid length: expected length 32 or 36, found 4"},
      {meta_with("{}", R"([{"segment_id":"0123abcd-4567-89ef-0123-456789abcdeg","max_doc":1}])"),
       "UUID parsing failed: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-]"},
      {meta_with("{}", "{}"), "invalid type: map, expected a sequence"},
      {R"("text")", "invalid type: string \"text\", expected struct IndexMeta"},
      {meta_with(R"({"docstore_blocksize":-5})"), "invalid value: integer `-5`, expected u64"},
      {R"([{},[],[],3,null,1])", "invalid length 6, expected struct IndexMeta with 5 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
}

TEST(IndexMeta, RandomMetasSurviveWriteReadWrite) {
  // The fixed seed gives the same 300 records on each run, so a failure can be repeated.
  std::mt19937_64 rng(103);
  for (int round = 0; round < 300; ++round) {
    IndexMeta meta;
    // One random bit picks between the two values of an enum. The quote in the field name makes
    // the writer escape it.
    if (rng() & 1)
      meta.index_settings.sort_by_field = IndexSortByField{"f\"" + std::to_string(rng() % 9), Order(rng() & 1)};
    meta.index_settings.docstore_compression = Compressor(rng() & 1);
    meta.index_settings.docstore_compress_dedicated_thread = (rng() & 1) != 0;
    meta.index_settings.docstore_blocksize = rng();
    for (uint64_t n = rng() % 4; n > 0; --n) {
      InnerSegmentMeta segment;
      SegmentId::Bytes id{};
      for (auto& b : id) b = static_cast<uint8_t>(rng());
      segment.segment_id = SegmentId::from_bytes(id);
      segment.max_doc = static_cast<uint32_t>(rng());
      // The deleted count is drawn independently of max_doc and may exceed it. track_stored keeps
      // such numbers as they are, whereas with_delete_meta would stop the process.
      if (rng() & 1) segment.deletes = DeleteMeta{static_cast<uint32_t>(rng()), rng()};
      meta.segments.push_back(stored(segment));
    }
    if (rng() & 1) meta.schema = testing_support::project_schema();
    meta.opstamp = rng();
    if (rng() & 1) meta.payload = "payload é \\ " + std::to_string(rng());
    std::string text = index_meta_to_json(meta).dump(2);
    IndexMeta again = read(text);
    EXPECT_EQ(again, meta);
    // Comparing the text as well catches differences that the equality of the records does not
    // look at.
    EXPECT_EQ(index_meta_to_json(again).dump(2), text);
  }
}

}  // namespace
}  // namespace kerrix
