/*
 * Pins the stored byte layout of keys, tree nodes and index metadata, and the texts of the
 * library's errors. The layout tests compare encoded buffers with bytes written out by hand, then
 * decode them again, so a change made to encoder and decoder alike still fails. The failure tests
 * hand surplus, cut or altered buffers to the decoders and check the kind or the text of the
 * `Error` thrown. Everything runs on buffers in memory, and the tests share no state.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bosquet/error.h"
#include "bosquet/key.h"
#include "bosquet/metadata.h"
#include "bosquet/node.h"

namespace bosquet {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Takes ints so that hex values, decimals and characters can be listed without casts; each keeps
// only its low 8 bits, so entries belong in 0 to 255.
ByteBuffer bytes(std::initializer_list<int> values) {
  ByteBuffer out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// Runs `body` and gives the text of the bosquet::Error it throws.
template <typename Body>
std::string error_text(Body&& body) {
  // Only `Error` is caught: an exception of another type leaves the helper and fails the test.
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  // Matches none of the expected texts, so a body that throws nothing fails the caller's
  // comparison.
  return "no error";
}

TEST(KeyCodec, ItemKeyIsIndexModeBigEndianIdAndPadding) {
  // 258 is 0x00000102, so the id bytes 0, 0, 1, 2 follow the two index bytes and the mode byte 3;
  // a zero byte fills the key up to eight.
  KeyBytes key = encode_key({.index = 0, .mode = NodeMode::Item, .item = 258});
  EXPECT_THAT(key, ElementsAre(0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02, 0x00));
  EXPECT_EQ(decode_key(key), (IndexKey{0, NodeMode::Item, 258}));
}

// The order of the encoded bytes has to be the order of the fields. Tree ids 1 and 256 show why
// ids are big-endian: with the low byte first, 256 (0, 1, 0, 0) would sort before 1 (1, 0, 0, 0).
// Updated 5 before Tree 1 shows that the mode outranks the id.
TEST(KeyCodec, KeysSortByIndexThenModeThenId) {
  std::vector<IndexKey> ordered = {{0, NodeMode::Metadata, 0}, {0, NodeMode::Updated, 5}, {0, NodeMode::Tree, 1},
                                   {0, NodeMode::Tree, 256},   {0, NodeMode::Item, 0},    {1, NodeMode::Metadata, 0}};
  for (std::size_t i = 1; i < ordered.size(); ++i) EXPECT_LT(encode_key(ordered[i - 1]), encode_key(ordered[i]));
}

TEST(KeyCodec, DecodeErrors) {
  EXPECT_EQ(error_text([] {
              (void)decode_key(bytes({0, 0, 4, 0, 0, 0, 1, 0}));
            }),
            "Could not convert 4 as a `NodeMode`.");
  // Keeps the whole error, not just its text, because the kind is checked below. The fallback is
  // of kind Io, so a decode that succeeds fails that check too.
  Error short_key = [] {
    try {
      (void)decode_key(bytes({0, 0, 3, 0, 0, 1}));
    } catch (const Error& e) {
      return e;
    }
    return Error(ErrorKind::Io, "no error");
  }();
  EXPECT_EQ(short_key.kind(), ErrorKind::Lmdb);
  // Seven bytes are enough: the padding byte is not read.
  EXPECT_EQ(decode_key(bytes({0, 1, 2, 0, 0, 0, 9})), (IndexKey{1, NodeMode::Tree, 9}));
}

// The tag 0 comes first, then the norm sqrt(9 + 16) = 5 as a little-endian float (0x40A00000),
// then the components in the same byte order.
TEST(NodeCodec, LeafStoresNormThenVector) {
  ByteBuffer leaf = encode_leaf(std::vector<float>{3.0f, 4.0f});
  EXPECT_THAT(leaf, ElementsAre(0x00, 0x00, 0x00, 0xA0, 0x40, 0x00, 0x00, 0x40, 0x40, 0x00, 0x00, 0x80, 0x40));
  LeafNode decoded = decode_leaf(leaf);
  EXPECT_EQ(decoded.norm, 5.0f);
  EXPECT_THAT(decoded.vector.to_vec(), ElementsAre(3.0f, 4.0f));
}

// Three floats take 12 bytes after the 5 of tag and norm. With two more, 14 bytes remain, which is
// 2 past a multiple of 4, and the message reports that remainder.
TEST(NodeCodec, LeafWithSurplusBytesFailsWithSizeMismatch) {
  ByteBuffer leaf = encode_leaf(std::vector<float>{1.0f, 2.0f, 3.0f});
  leaf.push_back(0);
  leaf.push_back(0);
  EXPECT_EQ(error_text([&] { (void)decode_node(leaf); }),
            "Slice of bytes contains 2 too many bytes to be decoded with the f32 codec.");
}

// A normal of zeros is stored at full length like any other, so it comes back with its dimensions
// rather than empty.
TEST(NodeCodec, SplitRoundTripsIncludingZeroNormal) {
  for (const std::vector<float>& normal : {std::vector<float>{0.6f, -0.8f}, std::vector<float>{0.0f, 0.0f}}) {
    ByteBuffer split = encode_split(NodeId::tree(7), NodeId::of_item(0x01020304), normal);
    // The 11 bytes are the tag and two children of 5 bytes each, a mode and a big-endian id; each
    // normal component adds 4. The size is asserted first because the next check reads 11 bytes.
    ASSERT_EQ(split.size(), 11u + 4 * normal.size());
    EXPECT_THAT(std::vector<std::uint8_t>(split.begin(), split.begin() + 11),
                ElementsAre(0x02, 0x02, 0, 0, 0, 7, 0x03, 0x01, 0x02, 0x03, 0x04));
    auto decoded = std::get<SplitNode>(decode_node(split));
    EXPECT_EQ(decoded.left, NodeId::tree(7));
    EXPECT_EQ(decoded.right, NodeId::of_item(0x01020304));
    EXPECT_EQ(decoded.normal.to_vec(), normal);
  }
}

// The encoder has to write the run-free form whatever containers the bitmap holds in memory, and
// decoding must still give an equal set.
TEST(NodeCodec, ItemSetUsesPortableBitmapWithoutRuns) {
  Bitmap items;
  items.addRange(0, 5000);  // a range insert makes a run container in memory
  ByteBuffer node = encode_item_set(items);
  ASSERT_GE(node.size(), 3u);
  EXPECT_EQ(node[0], 0x01);
  EXPECT_EQ(node[1] | (node[2] << 8), 12346);  // cookie of the format without run containers
  EXPECT_EQ(std::get<ItemSetNode>(decode_node(node)).items, items);
}

// Builds the value by hand, since the encoder writes no run containers; the decoder must accept
// both forms.
TEST(NodeCodec, ItemSetWithRunContainersIsRead) {
  Bitmap items;
  items.addRange(10, 2000);
  items.runOptimize();
  ByteBuffer node{0x01};
  // `write` fills memory that already exists, so the buffer is sized first; growing it keeps the
  // tag in byte 0.
  node.resize(1 + items.getSizeInBytes(true));
  items.write(reinterpret_cast<char*>(node.data() + 1), true);
  EXPECT_EQ(node[1] | (node[2] << 8), 12347);
  EXPECT_EQ(std::get<ItemSetNode>(decode_node(node)).items, items);
}

TEST(NodeCodec, CorruptValuesAreDecodingErrors) {
  // 70000 lies above 65535, so the bitmap needs a second container and the cuts below also fall
  // between and inside containers.
  ByteBuffer item_set = encode_item_set(bitmap_of(std::vector<std::uint32_t>{1, 2, 70000}));
  std::vector<ByteBuffer> corrupt = {
      {},                                                       // empty value
      bytes({0x07, 1, 2, 3}),                                   // unknown tag
      bytes({0x00, 0, 0}),                                      // leaf shorter than 5 bytes
      bytes({0x02, 0x02, 0, 0, 0}),                             // split cut inside its first child
      bytes({0x02, 0x05, 0, 0, 0, 1, 0x03, 0, 0, 0, 2}),        // child mode above 3
      bytes({0x02, 0x02, 0, 0, 0, 1, 0x03, 0, 0, 0, 2, 0, 0}),  // normal not a whole f32
      bytes({0x01, 0x3A, 0x30, 0, 0}),                          // bitmap header cut short
  };
  // Tries each proper prefix, from the tag alone up to one byte short of the whole value.
  for (std::size_t cut = 1; cut < item_set.size(); ++cut)
    corrupt.emplace_back(item_set.begin(), item_set.begin() + cut);
  for (const ByteBuffer& value : corrupt) {
    SCOPED_TRACE(value.size());
    try {
      (void)decode_node(value);
      // Records the failure without leaving the loop, so the remaining values are still tried.
      ADD_FAILURE() << "decoded";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Lmdb);
    }
  }
}

TEST(MetadataCodec, GoldenBytes) {
  std::vector<std::uint32_t> roots = {0};
  ByteBuffer encoded = encode_metadata(3, bitmap_of(std::vector<std::uint32_t>{1, 2}), roots, "cosine");
  // The distance name ends with a zero byte; the dimensions (3) and the bitmap's length in bytes
  // (0x14 = 20) follow, both big-endian.
  ByteBuffer expected = {'c', 'o', 's', 'i', 'n', 'e', 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x14};
  // Portable bitmap of {1, 2}: cookie, one container, its key 0 and cardinality less one (1), the
  // offset 16 of its values, then the values as 16-bit numbers.
  ByteBuffer bitmap = bytes({0x3A, 0x30, 0, 0, 0x01, 0, 0, 0, 0, 0, 0x01, 0, 0x10, 0, 0, 0, 0x01, 0, 0x02, 0});
  expected.insert(expected.end(), bitmap.begin(), bitmap.end());
  expected.insert(expected.end(), {0, 0, 0, 0});
  EXPECT_THAT(encoded, ElementsAreArray(expected));

  IndexMetadata decoded = decode_metadata(encoded);
  EXPECT_EQ(decoded.distance, "cosine");
  EXPECT_EQ(decoded.dimensions, 3u);
  EXPECT_THAT(bitmap_ids(decoded.items), ElementsAre(1, 2));
  EXPECT_THAT(decoded.roots, ElementsAre(0));
}

// The two byte orders differ within one value, so the numbers here have distinct bytes: a swapped
// order cannot pass unnoticed, as it would with 0.
TEST(MetadataCodec, RootsAreLittleEndianAndHeaderBigEndian) {
  std::vector<std::uint32_t> roots = {0x01020304, 5};
  ByteBuffer encoded = encode_metadata(0x0A0B0C0D, Bitmap(), roots, "cosine");
  EXPECT_THAT(std::vector<std::uint8_t>(encoded.begin() + 7, encoded.begin() + 11),
              ElementsAre(0x0A, 0x0B, 0x0C, 0x0D));
  EXPECT_THAT(std::vector<std::uint8_t>(encoded.end() - 8, encoded.end()), ElementsAre(4, 3, 2, 1, 5, 0, 0, 0));
  EXPECT_THAT(decode_metadata(encoded).roots, ElementsAre(0x01020304, 5));
}

TEST(MetadataCodec, CorruptValuesAreDecodingErrors) {
  std::vector<std::uint32_t> roots = {3};
  ByteBuffer good = encode_metadata(3, bitmap_of(std::vector<std::uint32_t>{1, 2}), roots, "cosine");
  ByteBuffer no_terminator = bytes({'c', 'o', 's'});
  ByteBuffer bad_utf8 = good;
  bad_utf8[0] = 0xFF;
  ByteBuffer long_bitmap = good;
  // Byte 14 is the low byte of the length, after 7 bytes of name and terminator, 4 of dimensions
  // and 3 of length. Only 24 bytes follow it, 20 of bitmap and 4 of root.
  long_bitmap[14] = 0x40;  // announces 64 bitmap bytes
  ByteBuffer partial_root = good;
  partial_root.pop_back();
  // The last value, 12 bytes long, ends after the first byte of the bitmap length.
  for (const ByteBuffer& value :
       {no_terminator, bad_utf8, long_bitmap, partial_root, ByteBuffer(good.begin(), good.begin() + 12)}) {
    try {
      (void)decode_metadata(value);
      ADD_FAILURE() << "decoded " << value.size() << " bytes";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), ErrorKind::Lmdb);
    }
  }
}

// The factories that compare two values take the expected one first and the given one second,
// while the texts name the given one first.
TEST(ErrorTexts, AreTheDisplayedMessages) {
  EXPECT_STREQ(Error::invalid_vec_dimension(384, 768).what(), "Invalid vector dimensions. Got 768 but expected 384");
  EXPECT_STREQ(Error::database_full().what(),
               "Database full. Bosquet cannot generate enough internal IDs for your items");
  EXPECT_STREQ(Error::unmatching_distance("euclidean", "cosine").what(),
               "Invalid distance provided. Got cosine but expected euclidean");
  EXPECT_STREQ(Error::missing_metadata(0).what(),
               "Metadata are missing on index 0, You must build your database before attempting to read it");
  EXPECT_STREQ(Error::need_build(0).what(), "The trees have not been built after an update on index 0");
  EXPECT_STREQ(Error::missing_key(2, NodeMode::Tree, 17).what(), "Internal error: Tree(17) is missing in index `2`");
}

}  // namespace
}  // namespace bosquet
