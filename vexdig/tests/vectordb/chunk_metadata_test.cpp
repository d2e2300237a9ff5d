/*
 * Checks how a chunk's metadata is built from a chunk, encoded to bytes and decoded again, and how
 * chunk ids become database keys. Two sample records, one without optional texts and one with all
 * of them, feed the codec tests. Expected offsets are sums of field sizes: a text takes an 8-byte
 * length plus its bytes, and an optional text has a tag byte in front. Malformed input is judged
 * by the exact error message, so rewording one breaks these tests.
 */
#include "vectordb/chunk_metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "common/error.h"

namespace vexdig::vectordb {
namespace {

using ::testing::ElementsAre;

const std::string kHash(64, 'a');

ChunkMetadata minimal() {
  ChunkMetadata record;
  record.content = "x";
  record.path = "a.rs";
  record.kind = "Block";
  record.hash = kHash;
  return record;
}

// Covers the extremes: a line number that needs all 64 bits, a signature that is present but
// empty, and a docstring with more bytes than characters.
ChunkMetadata full() {
  ChunkMetadata record = minimal();
  record.content = "fn new() -> Self { Self {} }";
  record.start_line = 3;
  record.end_line = std::numeric_limits<std::uint64_t>::max();
  record.kind = "Method";
  record.signature = "";
  record.docstring = "/// Makes one. Ünïcödé ✓";
  record.context = "File: src/lib.rs > Impl > Method: new";
  record.context_prev = "impl Foo {";
  record.context_next = "}";
  return record;
}

// Returns the error message, or "decoded" if decoding succeeds, so a missing error shows up as a
// plain text mismatch.
std::string decode_error(const std::vector<std::uint8_t>& bytes) {
  try {
    (void)ChunkMetadata::decode(bytes);
  } catch (const Error& e) {
    return e.what();
  }
  return "decoded";
}

TEST(ChunkMetadataFromChunk, CopiesFieldsAndJoinsLabels) {
  chunker::Chunk chunk;
  chunk.content = "body";
  chunk.path = "./src/lib.rs";
  chunk.hash = kHash;
  chunk.start_line = 4;
  chunk.end_line = 9;
  chunk.kind = chunker::ChunkKind::Method;
  chunk.signature = "";
  chunk.context_next = "next";
  chunk.split_index = 2;
  chunk.context = {"File: src/lib.rs", "Impl", "Method: new"};
  ChunkMetadata record = ChunkMetadata::from_chunk(chunk);
  EXPECT_EQ(record.context, "File: src/lib.rs > Impl > Method: new");
  EXPECT_EQ(record.kind, "Method");
  EXPECT_EQ(record.signature, "");
  EXPECT_EQ(record.docstring, std::nullopt);
  EXPECT_EQ(record.context_next, "next");
  EXPECT_EQ(record.start_line, 4u);
  EXPECT_EQ(record.end_line, 9u);

  chunk.context = {"File: a.py"};
  EXPECT_EQ(ChunkMetadata::from_chunk(chunk).context, "File: a.py");
  // Without labels the context must be absent, not an empty text.
  chunk.context.clear();
  EXPECT_EQ(ChunkMetadata::from_chunk(chunk).context, std::nullopt);
}

TEST(ChunkMetadataCodec, RoundTripsAndMatchesTheSizeRule) {
  for (const ChunkMetadata& record : {minimal(), full()}) {
    std::vector<std::uint8_t> bytes = record.encode();
    EXPECT_EQ(bytes.size(), record.encoded_size());
    EXPECT_EQ(ChunkMetadata::decode(bytes), record);
  }
  EXPECT_EQ(minimal().encode().size(), 127u);
}

TEST(ChunkMetadataCodec, MinimalRecordLayout) {
  std::vector<std::uint8_t> bytes = minimal().encode();
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 9), ElementsAre(1, 0, 0, 0, 0, 0, 0, 0, 'x'));
  // After content, path, the two lines and the kind: three absent tags, then the hash length.
  std::size_t tags = 8 + 1 + 8 + 4 + 16 + 8 + 5;
  // The sum above is 50. Lengths are stored lowest byte first, so 64 directly follows the three
  // zero tags.
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.begin() + tags, bytes.begin() + tags + 4), ElementsAre(0, 0, 0, 64));
  EXPECT_THAT(std::vector<std::uint8_t>(bytes.end() - 2, bytes.end()), ElementsAre(0, 0));
}

TEST(ChunkMetadataCodec, PresentEmptyTextKeepsItsTag) {
  ChunkMetadata record = minimal();
  record.signature = "";
  std::vector<std::uint8_t> bytes = record.encode();
  // The tag byte is there either way; a present text adds its 8-byte length, here zero.
  EXPECT_EQ(bytes.size(), 127u + 8);
  EXPECT_EQ(ChunkMetadata::decode(bytes).signature, "");
}

// Some cuts fall inside a multi-byte character of the docstring. They must still report the
// unexpected end, so the decoder has to compare the length with the bytes left before it checks
// the UTF-8.
TEST(ChunkMetadataCodec, EveryTruncationIsAnUnexpectedEnd) {
  std::vector<std::uint8_t> bytes = full().encode();
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(decode_error({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)}),
              "Unexpected end of input in a chunk record");
  }
}

TEST(ChunkMetadataCodec, BadTagsAndTextsAreNamed) {
  std::vector<std::uint8_t> bytes = minimal().encode();
  std::size_t signature_tag = 8 + 1 + 8 + 4 + 16 + 8 + 5;
  bytes[signature_tag] = 2;
  EXPECT_EQ(decode_error(bytes), "Invalid tag 2 for an optional text in a chunk record");

  std::vector<std::uint8_t> bad_text = minimal().encode();
  // Index 8 is the first byte after the content's length, and 0xFF never occurs in UTF-8.
  bad_text[8] = 0xFF;  // the content "x"
  EXPECT_EQ(decode_error(bad_text), "Invalid UTF-8 in a chunk record");
}

TEST(ChunkMetadataCodec, BytesAfterTheRecordAreIgnored) {
  std::vector<std::uint8_t> bytes = full().encode();
  bytes.insert(bytes.end(), {9, 9, 9});
  EXPECT_EQ(ChunkMetadata::decode(bytes), full());
}

// LMDB by default sorts keys byte by byte, so the highest byte must come first for keys to follow
// id order. With the lowest byte first, 256 would sort before 2.
TEST(ChunkKeys, AreBigEndianIds) {
  EXPECT_THAT(chunk_key(1), ElementsAre(0, 0, 0, 1));
  EXPECT_THAT(chunk_key(2), ElementsAre(0, 0, 0, 2));
  EXPECT_THAT(chunk_key(256), ElementsAre(0, 0, 1, 0));
  EXPECT_LT(chunk_key(2), chunk_key(256));
  EXPECT_EQ(chunk_id_from_key(chunk_key(0xDEADBEEF)), 0xDEADBEEFu);
  std::vector<std::uint8_t> short_key = {0, 1, 2};
  EXPECT_THROW((void)chunk_id_from_key(short_key), Error);
}

}  // namespace
}  // namespace vexdig::vectordb
