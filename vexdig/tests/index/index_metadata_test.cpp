/*
 * Checks the metadata.json of a store: how its timestamp is written, the exact layout of the file,
 * the round trip through disk, and the single error that unreadable content gives.
 */
#include "index/index_metadata.h"

#include <gtest/gtest.h>

#include "common/error.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

// The fraction takes 0, 3, 6 or 9 digits, the fewest that lose nothing. So 120'000'000 ns gives
// .120, another 500'000 ns needs six digits, .120500, and 7 ns needs all nine.
TEST(IndexMetadataTest, Rfc3339FractionRule) {
  const auto at = [](std::int64_t ns) { return system_clock::time_point(nanoseconds(ns)); };
  const std::int64_t base = 1'781'642'063LL * 1'000'000'000;  // 2026-06-16T20:34:23Z
  struct Case {
    std::int64_t ns;
    std::string text;
  };
  const Case cases[] = {
      {base, "2026-06-16T20:34:23+00:00"},
      {base + 120'000'000, "2026-06-16T20:34:23.120+00:00"},
      {base + 120'500'000, "2026-06-16T20:34:23.120500+00:00"},
      {base + 1'000, "2026-06-16T20:34:23.000001+00:00"},
      {base + 7, "2026-06-16T20:34:23.000000007+00:00"},
      {0, "1970-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_rfc3339_utc(at(c.ns)), c.text);
}

TEST(IndexMetadataTest, FileLayoutAndRoundTrip) {
  const IndexMetadata metadata{384, "2026-06-16T20:34:23.120+00:00",
                               "sentence-transformers/all-MiniLM-L6-v2 (quantized)", "minilm-l6-q"};
  EXPECT_EQ(encode_index_metadata(metadata),
            "{\n"
            "  \"dimensions\": 384,\n"
            "  \"indexed_at\": \"2026-06-16T20:34:23.120+00:00\",\n"
            "  \"model_name\": \"sentence-transformers/all-MiniLM-L6-v2 (quantized)\",\n"
            "  \"model_short_name\": \"minilm-l6-q\"\n"
            "}");
  test_support::TempDir store;
  // A store without the file, or no store folder at all, is an ordinary state and gives no value
  // instead of an error.
  EXPECT_EQ(read_index_metadata(store.path()), std::nullopt);
  EXPECT_EQ(read_index_metadata(store.path() / "nosuch"), std::nullopt);
  write_index_metadata(store.path(), metadata);
  EXPECT_EQ(read_index_metadata(store.path()), metadata);
}

TEST(IndexMetadataTest, BadFilesFailWithContext) {
  test_support::TempDir store;
  // Covers an empty file, cut-off JSON, an array in place of the object, a negative dimension and
  // missing fields. All give the same message, so callers need not tell them apart.
  for (const std::string text : {"", "{", "[]", R"({"dimensions": -1, "indexed_at": "", "model_name": "",
                                   "model_short_name": ""})",
                                 R"({"dimensions": 384})"}) {
    store.write("metadata.json", text);
    try {
      (void)read_index_metadata(store.path());
      ADD_FAILURE() << text;
    } catch (const Error& error) {
      EXPECT_EQ(error.message(), "Failed to read metadata.json") << text;
    }
  }
}

}  // namespace
}  // namespace vexdig
