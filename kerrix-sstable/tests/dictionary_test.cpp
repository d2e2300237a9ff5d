// Opening tables, the index forms, key ranges and the errors of reading.
#include "kerrix_sstable/dictionary.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "kerrix_common/endian.h"
#include "table_fixtures.h"

namespace kerrix_sstable {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using testing::Bytes;
using testing::build_keys;
using testing::collect;
using testing::Item;
using testing::open_bytes;
using testing::append_block;
using testing::as_version_2;

// The error `action` throws (fails the test when it throws none).
IoError error_of(const std::function<void()>& action) {
  // Only IoError is caught; another exception type escapes to the test framework and fails the
  // test there.
  try {
    action();
  } catch (const IoError& error) {
    return error;
  }
  // ADD_FAILURE records the failure without leaving the function, so an error still has to be
  // returned and the caller's comparisons go on.
  ADD_FAILURE() << "no error";
  return IoError(IoErrorKind::Other, "none");
}

// The expected items of the half-open range [from, to). A key's index doubles as its term ordinal
// because the tables are built from the same vector in order; from == to gives the empty list.
std::vector<Item> items_of(const std::vector<std::string>& keys, size_t from, size_t to) {
  std::vector<Item> items;
  for (size_t i = from; i < to; ++i) items.push_back({keys[i], i});
  return items;
}

// 12,000 keys in six blocks.
const std::vector<std::string>& many_keys() {
  // Built on first use and then shared by the tests, which only read it.
  static const std::vector<std::string> keys = testing::numbered_keys(12000);
  return keys;
}

TEST(Dictionary, Version2TableStreamsLikeVersion3) {
  const Bytes v3 = build_keys(many_keys());
  const SSTableDictionary new_table = open_bytes(v3);
  // as_version_2 keeps the data blocks byte for byte and replaces the index and footer, so a
  // difference between the two streams comes from how the index is read.
  const SSTableDictionary old_table = open_bytes(as_version_2(v3));
  // Without these two checks the comparison below could pass with both tables going through the
  // same index form.
  ASSERT_TRUE(std::holds_alternative<SSTableIndexV3>(new_table.index().variant()));
  ASSERT_TRUE(std::holds_alternative<sstable_index_v2::SSTableIndex>(old_table.index().variant()));
  EXPECT_EQ(old_table.num_terms(), 12000u);
  EXPECT_EQ(collect(old_table.stream()), collect(new_table.stream()));
  const std::vector<std::string>& keys = many_keys();
  for (const auto& [from, to] : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1000, 1500}, {2999, 2999}}) {
    // Both ends are inclusive, hence `to + 1` in the expected items: {2999, 2999} must give
    // exactly one key.
    const auto range = [&](const SSTableDictionary& table) {
      return collect(table.range().ge(keys[from]).le(keys[to]).into_stream());
    };
    EXPECT_EQ(range(old_table), items_of(keys, from, to + 1));
    EXPECT_EQ(range(new_table), range(old_table));
  }
  // Only the first item is compared, since a limit chooses which blocks are read and the stream
  // may yield more than 10 keys.
  EXPECT_EQ(collect(old_table.range().limit(10).into_stream()).front(), (Item{keys[0], 0}));
}

TEST(Dictionary, Version2IndexOrdinalsAreRunningSums) {
  // The numbers are the block count 3 and the first start 0, then a length and an ordinal step per
  // block: (10, 0), (20, 12), (30, 9). Summed up, the blocks start at 0, 10 and 30, and their
  // first ordinals are 0, 12 and 21. One key per block follows.
  Bytes body;
  for (uint64_t n : {3, 0, 10, 0, 20, 12, 30, 9}) append_leb128(n, body);
  append_key(0, "c", body);
  append_key(0, "f", body);
  append_key(0, "k", body);
  Bytes region;
  append_block(region, body);
  const auto index = sstable_index_v2::SSTableIndex::load(kerrix_common::OwnedBytes(region));
  EXPECT_EQ(index.entries(), (std::vector<BlockIndexEntry>{
                                 {"c", {0, 10, 0}}, {"f", {10, 30, 12}}, {"k", {30, 60, 21}}}));
  // A key belongs to the first block whose index key is not below it: "d" goes to "f", and "f"
  // itself stays there. Past "k" there is no block. Ordinals differ at the end: 500 is beyond the
  // last first ordinal, 21, and still gives the last block.
  EXPECT_EQ(index.locate_with_key("d"), 1u);
  EXPECT_EQ(index.locate_with_key("f"), 1u);
  EXPECT_EQ(index.locate_with_key("l"), std::nullopt);
  EXPECT_EQ(index.locate_with_ord(11), 0u);
  EXPECT_EQ(index.locate_with_ord(12), 1u);
  EXPECT_EQ(index.locate_with_ord(500), 2u);

  // Adds a fourth key, "z", to an index that declares three blocks. The length prefix must grow
  // with it, or the new bytes would lie outside the block: one flag byte, the body and two new
  // bytes make body.size() + 3.
  Bytes more_keys_than_values = region;
  more_keys_than_values.push_back(0x10);
  more_keys_than_values.push_back('z');
  kerrix_common::store_le<uint32_t>(more_keys_than_values.data(), static_cast<uint32_t>(body.size() + 3));
  EXPECT_EQ(error_of([&] { (void)sstable_index_v2::SSTableIndex::load(kerrix_common::OwnedBytes(more_keys_than_values)); })
                .message(),
            "SSTable corruption");
}

TEST(Dictionary, KeyRanges) {
  const std::vector<std::string>& keys = many_keys();
  const SSTableDictionary table = open_bytes(build_keys(keys));
  const std::string beyond = "zzz";
  const std::string between = keys[1700] + "!";  // after key 1700, before 1701
  // `from` and `to` are half-open positions in `keys`: excluding both 10 and 20 leaves 11 to 19,
  // written 11, 20. Equal values mean that nothing is expected, as for reversed bounds, which must
  // give an empty stream and not an error.
  const struct {
    const char* name;
    Bound lower;
    Bound upper;
    size_t from;
    size_t to;
  } cases[] = {
      {"unbounded", Bound::unbounded(), Bound::unbounded(), 0, 12000},
      {"included both", Bound::included(keys[10]), Bound::included(keys[20]), 10, 21},
      {"excluded both", Bound::excluded(keys[10]), Bound::excluded(keys[20]), 11, 20},
      {"across blocks", Bound::included(keys[100]), Bound::excluded(keys[2900]), 100, 2900},
      {"between two keys", Bound::included(between), Bound::unbounded(), 1701, 12000},
      {"upper between two keys", Bound::unbounded(), Bound::excluded(between), 0, 1701},
      {"above every key", Bound::included(beyond), Bound::unbounded(), 0, 0},
      {"below every key", Bound::unbounded(), Bound::excluded("a"), 0, 0},
      {"reversed in one block", Bound::included(keys[20]), Bound::included(keys[10]), 0, 0},
      {"reversed across blocks", Bound::included(keys[2500]), Bound::included(keys[10]), 0, 0},
      {"equal, one excluded", Bound::excluded(keys[5]), Bound::included(keys[5]), 0, 0},
      {"equal, both included", Bound::included(keys[5]), Bound::included(keys[5]), 5, 6},
  };
  for (const auto& c : cases) {
    // The stream is kept in a variable so that its error and a further advance can be checked
    // after collecting; an empty result alone would not tell an empty range from a failed read.
    Streamer<EmptyValueReader> stream = table.range().lower(c.lower).upper(c.upper).into_stream();
    EXPECT_EQ(collect(stream), items_of(keys, c.from, c.to)) << c.name;
    EXPECT_EQ(stream.error(), nullptr) << c.name;
    EXPECT_FALSE(stream.advance()) << c.name;
  }
  // When the lower bound's block lies after the upper bound's, or no block can hold the lower
  // bound, the slice is already empty and there is no block to read.
  EXPECT_TRUE(table.file_slice_for_range(Bound::included(keys[2500]), Bound::included(keys[10]), std::nullopt)
                  .is_empty());
  EXPECT_TRUE(table.file_slice_for_range(Bound::included(beyond), Bound::unbounded(), std::nullopt).is_empty());
}

TEST(Dictionary, KeyLimitNarrowsTheBlocksRead) {
  const std::vector<std::string>& keys = many_keys();
  const SSTableDictionary table = open_bytes(build_keys(keys));
  const size_t whole = table.file_slice_for_range(Bound::unbounded(), Bound::unbounded(), std::nullopt).len();
  // Start and limit together decide the last block: from key 1000, a limit of 5 ends at ordinal
  // 1004, while 8000 reaches 8999, several blocks further on.
  const auto slice_len = [&](size_t from, uint64_t limit) {
    return table.file_slice_for_range(Bound::included(keys[from]), Bound::unbounded(), limit).len();
  };
  EXPECT_LT(slice_len(0, 5), whole);
  EXPECT_LT(slice_len(1000, 5), slice_len(1000, 8000));
  const std::vector<Item> limited = collect(table.range().ge(keys[1000]).limit(5).into_stream());
  // The limit promises at least the first five keys of the range, not exactly five, so just that
  // prefix is compared.
  ASSERT_GE(limited.size(), 5u);
  EXPECT_EQ(std::vector<Item>(limited.begin(), limited.begin() + 5), items_of(keys, 1000, 1005));
}

TEST(Dictionary, ShortenedIndexKeysLeadToTheRightBlock) {
  // Block 0 ends with "abcd" (index key "ac"); "abz" lies between it and "b".
  const std::string filler = "a" + std::string(3992, '\0');
  const SSTableDictionary table = open_bytes(build_keys({filler, "abcd", "b", "c"}));
  // The index key "ac" is above every key in block 0, so "abz" leads to a block without any match.
  // The range below must then run on into block 1 and start at "b", ordinal 2.
  EXPECT_EQ(table.index().locate_with_key("abz"), 0u);
  EXPECT_EQ(table.index().locate_with_key("ac"), 0u);
  EXPECT_EQ(table.index().locate_with_key("ac\x01"), 1u);
  EXPECT_EQ(table.index().locate_with_key("d"), std::nullopt);
  EXPECT_EQ(collect(table.range().ge("abz").into_stream()), (std::vector<Item>{{"b", 2}, {"c", 3}}));
  EXPECT_EQ(collect(table.range().gt("ac").into_stream()), (std::vector<Item>{{"b", 2}, {"c", 3}}));
}

TEST(Dictionary, OpenErrors) {
  Bytes version_4 = build_keys({"a"});
  // Positions count back from the end of the file: the version is the last 4 bytes, the index
  // offset starts 20 bytes back, where the footer begins, and the map length takes the 8 bytes
  // before that. Each table has one field overwritten and is otherwise as built.
  version_4[version_4.size() - 4] = 4;
  Bytes index_past_data = build_keys({"a"});
  kerrix_common::store_le<uint64_t>(index_past_data.data() + index_past_data.size() - 20, 1'000);
  Bytes map_past_index = build_keys(many_keys());
  kerrix_common::store_le<uint64_t>(map_past_index.data() + map_past_index.size() - 28, 1'000'000);
  Bytes map_too_short = build_keys(many_keys());
  kerrix_common::store_le<uint64_t>(map_too_short.data() + map_too_short.size() - 28, 31);
  const struct {
    const char* name;
    Bytes table;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {"version 4", version_4, IoErrorKind::Other, "Unsuported sstable version, expected one of [2, 3], found 4"},
      {"shorter than the footer", Bytes(19, 0), IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"index offset past the data", index_past_data, IoErrorKind::InvalidData, "SSTable corruption"},
      {"map length past the index", map_past_index, IoErrorKind::InvalidData, "SSTable corruption"},
      {"map shorter than a transducer", map_too_short, IoErrorKind::InvalidData, "SSTable corruption"},
      {"no map length", Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},
       IoErrorKind::InvalidData, "SSTable corruption"},
  };
  for (const auto& c : cases) {
    // Opening alone must report the damage, before any key is read.
    const IoError error = error_of([&] { (void)open_bytes(c.table); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    EXPECT_EQ(error.message(), c.message) << c.name;
  }
}

Bytes compressed_frame(size_t content_len, bool with_size) {
  const Bytes content(content_len, 0);
  Bytes out(ZSTD_compressBound(content.size()));
  ZSTD_CCtx* context = ZSTD_createCCtx();
  // With the flag at 0 the frame header omits the content size, so a reader can't learn the
  // decompressed size before decoding.
  ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, with_size ? 1 : 0);
  const size_t len = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
  ZSTD_freeCCtx(context);
  out.resize(len);
  return out;
}

TEST(BlockReader, FramingErrors) {
  Bytes ok;
  append_block(ok, {0x10, 'a'});
  Bytes oversized_frame;
  // Zeros compress to a small frame, so the block itself is short and only its declared content,
  // one byte over the limit, is too large.
  append_block(oversized_frame, compressed_frame(kMaxCompressedBlockBody + 1, true), 1);
  Bytes unsized_frame;
  append_block(unsized_frame, compressed_frame(100, false), 1);
  Bytes garbage_frame;
  append_block(garbage_frame, {0x28, 0xB5, 0x2F, 0xFD, 0x20, 0x05, 0x01, 0x02}, 1);
  const struct {
    const char* name;
    Bytes bytes;
    IoErrorKind kind;
    std::string message;  // empty: only the kind is checked
  } cases[] = {
      {"one byte", {1}, IoErrorKind::UnexpectedEof, "failed to read block_len"},
      {"three bytes", {1, 2, 3}, IoErrorKind::UnexpectedEof, "failed to read block_len"},
      {"payload cut short", Bytes(ok.begin(), ok.end() - 1), IoErrorKind::UnexpectedEof, "failed to read block content"},
      {"no flag byte", {2, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to read block content"},
      {"frame above the size limit", oversized_frame, IoErrorKind::InvalidData, ""},
      {"frame without a size", unsized_frame, IoErrorKind::InvalidData, ""},
      {"frame that does not decode", garbage_frame, IoErrorKind::InvalidData, ""},
  };
  for (const auto& c : cases) {
    // The length prefix counts the flag byte too: {2, 0, 0, 0} promises a flag and one body byte
    // but has neither, and `ok` without its last byte holds two of its three.
    BlockReader reader{kerrix_common::OwnedBytes(c.bytes)};
    const IoError error = error_of([&] { (void)reader.read_block(); });
    EXPECT_EQ(error.kind(), c.kind) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(error.message(), c.message) << c.name;
    }
  }
  // These end the blocks without an error: no bytes at all, a length of zero, and a length of 1,
  // which is a flag with an empty body. One to three bytes, by contrast, are a broken length.
  for (const Bytes& end : {Bytes{}, Bytes{0, 0, 0, 0}, Bytes{1, 0, 0, 0, 9}}) {
    BlockReader reader{kerrix_common::OwnedBytes(end)};
    EXPECT_FALSE(reader.read_block());
  }
}

TEST(Dictionary, DamagedMiddleBlockEndsTheStreamWithItsError) {
  const std::vector<std::string>& keys = many_keys();
  Bytes table = build_keys(keys);
  const SSTableDictionary intact = open_bytes(table);
  // The address is taken from the undamaged table, which holds its own copy of the bytes. A third
  // block must exist, so that stopping at the second isn't simply the end of the data.
  const BlockAddress second = *intact.index().get_block(1);
  ASSERT_TRUE(intact.index().get_block(2).has_value());
  // Overwrites the second block's length prefix with far more than the bytes that remain.
  kerrix_common::store_le<uint32_t>(table.data() + second.start, 0xFFFFFFF0);
  // The dictionary is a temporary that is gone after this statement, so the stream has to keep
  // what it reads from alive by itself.
  Streamer<EmptyValueReader> stream = open_bytes(table).stream();
  // Keys of the first block are still delivered; the failure then shows up as a false advance with
  // the error stored in the stream, not as an exception, and later advances stay false.
  EXPECT_EQ(collect(stream), items_of(keys, 0, second.first_ordinal));
  ASSERT_NE(stream.error(), nullptr);
  EXPECT_EQ(stream.error()->message(), "failed to read block content");
  EXPECT_FALSE(stream.advance());
}

}  // namespace
}  // namespace kerrix_sstable
