// The bytes the writer produces: footer, block framing, key headers, block boundaries,
// compression and index-key shortening.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "kerrix_common/endian.h"
#include "kerrix_fst/fst.h"
#include "table_fixtures.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

namespace kerrix_sstable {
namespace {

using testing::Bytes;
using testing::build_keys;
using testing::build_ranges;
using testing::open_bytes;

// Two lowercase digits a byte, zero-padded, so expected strings can be written byte by byte.
std::string hex(std::span<const uint8_t> bytes) {
  std::string out;
  for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// One frame as it lies in the table: a 4-byte little-endian length, a flag byte, then the payload.
// `start` is the offset of the length field, and the length counts the flag byte, so a length of
// 10 means 9 payload bytes.
struct RawBlock {
  uint64_t start = 0;
  uint8_t flag = 0;
  Bytes payload;
};

// The fixed tail of a table, in stored order: three u64 and one u32, 28 bytes in all.
struct Footer {
  uint64_t map_len = 0;
  uint64_t index_offset = 0;
  uint64_t num_terms = 0;
  uint32_t version = 0;
};

// Reads back from the end, so the table must hold at least 28 bytes.
Footer footer_of(const Bytes& table) {
  const uint8_t* tail = table.data() + table.size() - 28;
  return {kerrix_common::load_u64_le(tail), kerrix_common::load_u64_le(tail + 8), kerrix_common::load_u64_le(tail + 16),
          kerrix_common::load_u32_le(tail + 24)};
}

// The framed blocks before the terminator, as written.
std::vector<RawBlock> raw_blocks(const Bytes& table) {
  std::vector<RawBlock> blocks;
  uint64_t at = 0;
  while (true) {
    const uint32_t length = kerrix_common::load_u32_le(table.data() + at);
    // A zero length can only be the terminator, because even an empty payload would count its flag
    // byte.
    if (length == 0) return blocks;
    RawBlock block{at, table[at + 4], Bytes(table.begin() + static_cast<ptrdiff_t>(at + 5),
                                            table.begin() + static_cast<ptrdiff_t>(at + 4 + length))};
    blocks.push_back(std::move(block));
    // The length leaves out its own 4 bytes, hence the extra 4 to reach the next frame.
    at += 4 + length;
  }
}

// The index keys stored in the table's key map, with their block ordinals.
std::vector<std::pair<std::string, uint64_t>> index_keys(const Bytes& table) {
  // The map starts at index_offset and runs for map_len bytes. Use this on tables of several
  // blocks; a one-block table stores no map.
  const Footer footer = footer_of(table);
  const auto begin = table.begin() + static_cast<ptrdiff_t>(footer.index_offset);
  kerrix_fst::Fst map = kerrix_fst::Fst::open(Bytes(begin, begin + static_cast<ptrdiff_t>(footer.map_len)));
  std::vector<std::pair<std::string, uint64_t>> keys;
  kerrix_fst::Stream stream = map.stream();
  while (auto item = stream.next()) keys.emplace_back(std::string(item->first), item->second);
  return keys;
}

// The expected bytes are the 4-byte terminator, then map length 0, index offset 4 (just past the
// terminator), 0 terms and version 3. Both a full and a bounded stream must end at once on such a
// table.
TEST(WriterFormat, EmptyTableIsTheBareFooter) {
  const Bytes table = build_keys({});
  EXPECT_EQ(hex(table), "00000000" "0000000000000000" "0400000000000000" "0000000000000000" "03000000");
  const SSTableDictionary opened = open_bytes(table);
  EXPECT_EQ(opened.num_terms(), 0u);
  EXPECT_TRUE(testing::collect(opened.stream()).empty());
  EXPECT_TRUE(testing::collect(opened.range().ge("a").into_stream()).empty());
}

// With a map length of 0 the reader has to make up the index itself, as a single entry for the one
// block.
TEST(WriterFormat, OneBlockTableHasNoStoredIndex) {
  const Bytes table = build_keys({"alpha", "beta", "gamma"});
  const Footer footer = footer_of(table);
  EXPECT_EQ(footer.map_len, 0u);
  EXPECT_EQ(footer.num_terms, 3u);
  EXPECT_EQ(footer.version, 3u);
  ASSERT_EQ(raw_blocks(table).size(), 1u);
  // The terminator is the last data; the map length follows it directly.
  EXPECT_EQ(table.size(), footer.index_offset + 28);
  const SSTableDictionary opened = open_bytes(table);
  const auto* single = std::get_if<SingleBlockIndex>(&opened.index().variant());
  ASSERT_NE(single, nullptr);
  // index_offset lies past the terminator, so this address takes in the 4 terminator bytes as well
  // as the block.
  EXPECT_EQ(single->block, (BlockAddress{0, footer.index_offset, 0}));
  EXPECT_EQ(testing::collect(opened.stream()),
            (std::vector<testing::Item>{{"alpha", 0}, {"beta", 1}, {"gamma", 2}}));
}

// A short header is one byte, keep in the low half and add in the high half: "a" after "" keeps 0
// and adds 1, giving 10. Once either count reaches 16 the header becomes 01 followed by the two
// counts. A short 01 would mean keep 1 and add 0, a prefix of the previous key, which increasing
// keys cannot produce, so the escape is unambiguous.
TEST(WriterFormat, KeyHeaders) {
  const struct {
    const char* name;
    std::vector<std::string> keys;
    std::string key_section_hex;
  } cases[] = {
      {"empty first key", {"", "a"}, "00" "10" "61"},
      {"keep 15 and add 15", {std::string(15, 'a'), std::string(15, 'a') + std::string(15, 'b')},
       "f0" + hex(Bytes(15, 'a')) + "ff" + hex(Bytes(15, 'b'))},
      {"keep 16", {std::string(16, 'c'), std::string(16, 'c') + "d"},
       "01" "00" "10" + hex(Bytes(16, 'c')) + "01" "10" "01" "64"},
      {"add 16", {"e", "e" + std::string(16, 'f')}, "10" "65" "01" "01" "10" + hex(Bytes(16, 'f'))},
  };
  for (const auto& c : cases) {
    const std::vector<RawBlock> blocks = raw_blocks(build_keys(c.keys));
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(blocks[0].flag, 0) << c.name;
    EXPECT_EQ(hex(blocks[0].payload), c.key_section_hex) << c.name;
  }
}

// Ranges that touch share their boundaries, so two ranges need three numbers: 5, 10 and 300. They
// are stored as the first one and then differences, 5, 5 and 290, and 290 takes two varint bytes,
// a2 02.
TEST(WriterFormat, RangeValuesPrecedeTheKeys) {
  const Bytes table = build_ranges({{"a", {5, 10}}, {"b", {10, 300}}});
  const std::vector<RawBlock> blocks = raw_blocks(table);
  ASSERT_EQ(blocks.size(), 1u);
  // m = 3, then 5, 5 and 290 as differences; then the keys.
  EXPECT_EQ(hex(blocks[0].payload), "03" "05" "05" "a202" "1061" "1062");
  Streamer<RangeValueReader> stream = open_bytes(table).stream<RangeValueReader>();
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.value(), (kerrix_common::ByteRange{5, 10}));
  ASSERT_TRUE(stream.advance());
  EXPECT_EQ(stream.value(), (kerrix_common::ByteRange{10, 300}));
  EXPECT_FALSE(stream.advance());
  EXPECT_EQ(stream.error(), nullptr);
}

// Keys whose key section reaches exactly `section_len` bytes with the second key: a long
// first key (escaped header of 4 bytes) and a one-byte extension of it (4 + 1 bytes).
std::vector<std::string> keys_filling(size_t section_len) {
  // For 4,000 the first key has 3,991 bytes: 4 + 3,991 = 3,995, and the second key adds 5. The
  // escaped header is 4 bytes long only while the key length needs a two-byte varint, from 128 to
  // 16,383.
  const std::string first(section_len - 9, 'k');
  return {first, first + "x"};
}

// Pins the flush limit from both sides. At exactly 4,000 bytes the block stays open and takes a
// third key, so the second block starts at ordinal 3.
TEST(WriterFormat, AKeySectionOfExactly4000BytesStaysPending) {
  std::vector<std::string> keys = keys_filling(4000);
  keys.push_back(keys[1] + "y");  // takes the section past 4,000: flushed with it
  keys.push_back("z");
  const Bytes table = build_keys(keys);
  const SSTableDictionary opened = open_bytes(table);
  ASSERT_EQ(raw_blocks(table).size(), 2u);
  EXPECT_EQ(opened.index().get_block(1)->first_ordinal, 3u);

  // One byte more closes the block right after the second key, so "z" has ordinal 2.
  std::vector<std::string> one_more = keys_filling(4001);
  one_more.push_back("z");
  const SSTableDictionary flushed_early = open_bytes(build_keys(one_more));
  EXPECT_EQ(flushed_early.index().get_block(1)->first_ordinal, 2u);
}

// The limit applies to the whole payload, header included: 4 + 2,044 is 2,048 and stays raw, 4 +
// 2,045 is 2,049 and is compressed. Noise passes the limit but does not shrink, so it is stored
// raw with flag 0.
TEST(WriterFormat, CompressionOnlyAbove2048BytesAndOnlyWhenSmaller) {
  // The fixed seed gives the same noise on every run.
  std::mt19937_64 random(7);
  std::string noise(3000, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  const struct {
    const char* name;
    std::string key;  // one key, escaped header of 4 bytes
    uint8_t flag;
  } cases[] = {
      {"2,048 bytes, compressible", std::string(2044, 'a'), 0},
      {"2,049 bytes, compressible", std::string(2045, 'a'), 1},
      {"3,004 bytes of noise", noise, 0},
  };
  for (const auto& c : cases) {
    const std::vector<RawBlock> blocks = raw_blocks(build_keys({c.key}));
    ASSERT_EQ(blocks.size(), 1u) << c.name;
    EXPECT_EQ(blocks[0].flag, c.flag) << c.name;
    // Only raw sizes are checked; a compressed size would depend on the zstd library.
    if (c.flag == 0) {
      EXPECT_EQ(blocks[0].payload.size(), c.key.size() + 4) << c.name;
    }
  }
}

// Decodes the payload with the zstd command-line tool, which must be installed, so the check does
// not lean on the project's own reader.
TEST(WriterFormat, CompressedPayloadIsAPlainZstdFrame) {
  std::vector<std::string> keys;
  for (const std::string& key : testing::numbered_keys(700, "get_identifier_")) keys.push_back(key);
  const Bytes table = build_keys(keys);
  const std::vector<RawBlock> blocks = raw_blocks(table);
  // The expected body below is built as one run of prefix sharing, which fits only if all keys
  // share a block.
  ASSERT_EQ(blocks.size(), 1u);
  ASSERT_EQ(blocks[0].flag, 1);

  // Rebuilds the key section by hand: each key is reduced to the prefix length it shares with the
  // one before and its remaining bytes.
  std::vector<uint8_t> expected_body;
  std::string previous;
  for (const std::string& key : keys) {
    size_t keep = 0;
    while (keep < previous.size() && keep < key.size() && previous[keep] == key[keep]) ++keep;
    append_key(keep, std::string_view(key).substr(keep), expected_body);
    previous = key;
  }
  ::test_support::TempDir dir;
  const std::string payload(blocks[0].payload.begin(), blocks[0].payload.end());
  dir.write("block.zst", payload);
  const auto result = ::test_support::run_command({"zstd", "-d", "-c", (dir.path() / "block.zst").string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, std::string(expected_body.begin(), expected_body.end()));
}

// A table whose first block ends with `last` and whose second block starts with `next`:
// a filler key below `last` brings the key section to 4,001 bytes with `last`.
Bytes two_blocks(const std::string& last, const std::string& next) {
  // For last = "ab" the filler is "a" and 3,994 zero bytes: 4 + 3,995 = 3,999, then "ab" adds a
  // one-byte header and "b", 4,001. This needs `last` to have 2 to 16 bytes, so its header stays
  // short, and a second byte above zero, so the filler sorts first.
  const std::string filler = last.substr(0, 1) + std::string(3996 - last.size(), '\0');
  return build_keys({filler, last, next});
}

// An index key must be at or above the block's last key and below the next block's first. For
// "abcd" and "abd", raising the c would give "abd" itself, so the byte after it is raised and the
// result is "abce". FF bytes cannot be raised and are passed over; if no byte is left to raise,
// the key stays whole.
TEST(WriterFormat, IndexKeysAreShortened) {
  const struct {
    std::string last;
    std::string next;
    std::string index_key;
  } cases[] = {
      {"ab", "ac", "ab"},
      {"abcd", "b", "ac"},
      {"a\xFF\xFF", "b", "a\xFF\xFF"},
      {"ab\xFF\x10z", "b", "ac"},
      {"abcd", "abd", "abce"},
      {"abcdef", "abd", "abce"},
  };
  for (const auto& c : cases) {
    const Bytes table = two_blocks(c.last, c.next);
    ASSERT_EQ(raw_blocks(table).size(), 2u) << c.last;
    // Ordinal 2 proves that the filler and `last` fill the first block, so the case really tests
    // the boundary between `last` and `next`.
    ASSERT_EQ(open_bytes(table).index().get_block(1)->first_ordinal, 2u) << c.last;
    // The last block keeps its true last key.
    EXPECT_EQ(index_keys(table), (std::vector<std::pair<std::string, uint64_t>>{{c.index_key, 0}, {c.next, 1}}))
        << c.last;
  }
}

// Equal keys are refused as well as falling ones. A key of 4,001 bytes fills a block by itself, so
// the key after it meets a different check with its own message.
TEST(WriterFormatDeathTest, KeysOutOfOrderStopTheWriter) {
  const struct {
    std::vector<std::string> keys;
    std::string message;
  } cases[] = {
      {{"ab", "ab"}, "Keys should be increasing. ([97, 98] > [97, 98])"},
      {{"ab", "a"}, "Keys should be increasing. ([97, 98] > [97])"},
      {{"b", "a"}, "Keys should be increasing. ([98] > [97])"},
      {{"", ""}, "Keys should be increasing. ([] > [])"},
      {{std::string(4001, 'm'), "a"}, "assertion failed: &left[..] < right"},
      {{std::string(4001, 'm'), std::string(4001, 'm')}, "assertion failed: &left[..] < right"},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH((void)build_keys(c.keys), ::testing::HasSubstr(c.message));
  }
}

// A gap between neighbours (5, then 6) and a range that ends before it starts are both fatal.
TEST(WriterFormatDeathTest, RangesThatDoNotTouchStopTheWriter) {
  EXPECT_DEATH((void)build_ranges({{"a", {0, 5}}, {"b", {6, 9}}}),
               ::testing::HasSubstr("assertion `left == right` failed\n  left: 5\n right: 6"));
  EXPECT_DEATH((void)build_ranges({{"a", {5, 4}}}), ::testing::HasSubstr("assertion failed: range.start <= range.end"));
}

}  // namespace
}  // namespace kerrix_sstable
