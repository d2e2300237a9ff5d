/*
 * Checks the block-packed term info store in both directions: the bytes TermInfoStoreWriter
 * produces and what TermInfoStore reads back or refuses. A store starts with a 16-byte header of
 * meta length and term count, followed by one 39-byte meta for each block of up to 256 terms and
 * then a bit-packed area. The serialize and open_store helpers join writer and reader, while
 * meta_at reads metas without the reader, so a mistake shared by both sides cannot cancel itself
 * out.
 */
#include "kerrix/termdict/term_info_store.h"

#include <gtest/gtest.h>

#include <random>

#include "kerrix_common/endian.h"
#include "termdict_test_support.h"

namespace kerrix {
namespace {

using kerrix_common::FileSlice;
using kerrix_common::IoErrorKind;
using kerrix_common::VecWriter;
using testing::io_error_of;

// Serializing uses up the writer, so each call starts a new one. The returned length is checked
// here for each caller, because the dictionary trailer records it.
std::vector<uint8_t> serialize(const std::vector<TermInfo>& infos) {
  TermInfoStoreWriter writer;
  for (const TermInfo& info : infos) writer.write(info);
  VecWriter out;
  const uint64_t len = std::move(writer).serialize(out);
  EXPECT_EQ(len, out.bytes().size());
  return std::move(out).take();
}

TermInfoStore open_store(const std::vector<uint8_t>& bytes) {
  return TermInfoStore::open(FileSlice::from_bytes(bytes));
}

// The fields of block meta `block`, read straight from the serialized store.
struct Meta {
  // Counted in bytes from the start of the bit area, not of the store, so block 0 has offset 0.
  uint64_t offset;
  TermInfo first;
  // A width of 0 means that the field takes no bits in the block's packed entries.
  uint8_t doc_freq_bits, postings_bits, positions_bits;
};

// Steps over the header and the earlier metas, so block 1 begins at byte 55. Nothing is
// bounds-checked: callers must first make sure that the block exists.
Meta meta_at(const std::vector<uint8_t>& store, size_t block) {
  const uint8_t* at = store.data() + 16 + 39 * block;
  // A meta keeps a range as a 64-bit start and a 32-bit length, so the end has to be computed:
  // start 100 with length 30 gives 100..130.
  const uint64_t postings = kerrix_common::load_u64_le(at + 12);
  const uint64_t positions = kerrix_common::load_u64_le(at + 24);
  return {kerrix_common::load_u64_le(at),
          {kerrix_common::load_u32_le(at + 8),
           {postings, postings + kerrix_common::load_u32_le(at + 20)},
           {positions, positions + kerrix_common::load_u32_le(at + 32)}},
          at[36],
          at[37],
          at[38]};
}

// Terms with the given doc_freqs and postings lengths, back to back from `start`, without positions.
std::vector<TermInfo> postings_only(uint64_t start, const std::vector<std::pair<uint32_t, uint64_t>>& terms) {
  std::vector<TermInfo> infos;
  for (const auto& [doc_freq, len] : terms) {
    infos.push_back({doc_freq, {start, start + len}, {0, 0}});
    // Moving the start on makes the ranges adjoin, as the writer demands: lengths 30, 11 and 59
    // from 100 give 100..130, 130..141 and 141..200.
    start += len;
  }
  return infos;
}

TEST(TermInfoStoreTest, ThreeTermBlockIsWrittenBitForBit) {
  // Packed positions are relative to the block's first start, 100: the later terms start at 30 and
  // 41, and the block ends at 100. That end needs 7 bits and the largest later doc_freq, 9, needs
  // 4, so the 29 bits take 4 bytes. The first term's doc_freq and length stand in the meta
  // instead.
  const std::vector<TermInfo> infos = postings_only(100, {{5, 30}, {2, 11}, {9, 59}});
  const std::vector<uint8_t> expected{
      39,   0,    0,    0,    0, 0, 0, 0,                 // block meta length
      3,    0,    0,    0,    0, 0, 0, 0,                 // term count
      0,    0,    0,    0,    0, 0, 0, 0, 5,    0, 0, 0,  // offset, doc_freq
      0x64, 0,    0,    0,    0, 0, 0, 0, 0x1E, 0, 0, 0,  // postings start, length
      0,    0,    0,    0,    0, 0, 0, 0, 0,    0, 0, 0,  // positions start, length
      4,    7,    0,                                      // db, pb, qb
      0x1E, 0x49, 0x25, 0x19,                             // 30, 2, 41, 9, 100 in 7 + 4 + 7 + 4 + 7 bits
  };
  const std::vector<uint8_t> bytes = serialize(infos);
  EXPECT_EQ(bytes, expected);

  const TermInfoStore store = open_store(bytes);
  ASSERT_EQ(store.num_terms(), 3u);
  for (size_t ordinal = 0; ordinal < infos.size(); ++ordinal) EXPECT_EQ(store.get(ordinal), infos[ordinal]) << ordinal;
}

TEST(TermInfoStoreTest, BlockMetasCarryEachBlocksFirstTermAndWidths) {
  // Term k covers 7 + 2k to 9 + 2k, so term 256 starts at 519. A full block ends 512 past its
  // start, which takes 10 bits, and doc_freq 3 takes 2. That makes 255 entries of 12 bits and a
  // final 10, 3070 bits or 384 bytes.
  std::vector<TermInfo> full_blocks = postings_only(7, std::vector<std::pair<uint32_t, uint64_t>>(257, {3, 2}));
  struct Case {
    const char* name;
    std::vector<TermInfo> infos;
    std::vector<Meta> metas;
    // The bits of each block are rounded up to whole bytes, so a second block starts on a byte of
    // its own.
    size_t bit_area_len;
  };
  // The single term is 30 bytes of postings and 1 of positions, so 5 + 1 bits fit one byte. In the
  // case without positions, start 3, doc_freq 6 and end 3 take 2 + 3 + 2 bits, again one byte.
  const Case cases[] = {
      // One term: only the final pair, pb and qb the widths of its lengths.
      {"single term", {{4, {10, 40}, {7, 8}}}, {{0, {4, {10, 40}, {7, 8}}, 0, 5, 1}}, 1},
      {"no positions", postings_only(0, {{1, 3}, {6, 0}}), {{0, {1, {0, 3}, {0, 0}}, 3, 2, 0}}, 1},
      // Zero-width entries take no byte.
      {"all widths zero", postings_only(50, {{0, 0}, {0, 0}, {0, 0}}), {{0, {0, {50, 50}, {0, 0}}, 0, 0, 0}}, 0},
      // 256 terms fill one block: 255 entries of 2 + 0 + 2 bits, then the 9-bit final end 512.
      {"one full block",
       std::vector<TermInfo>(full_blocks.begin(), full_blocks.begin() + 256),
       {{0, {3, {7, 9}, {0, 0}}, 2, 10, 0}},
       (255 * 12 + 10 + 7) / 8},
      // The 257th term opens block 1 and is its meta's first term.
      {"second block",
       full_blocks,
       {{0, {3, {7, 9}, {0, 0}}, 2, 10, 0}, {(255 * 12 + 10 + 7) / 8, {3, {519, 521}, {0, 0}}, 0, 2, 0}},
       (255 * 12 + 10 + 7) / 8 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = serialize(c.infos);
    // Has to hold before meta_at runs below, or that would read bytes which are not metas.
    ASSERT_EQ(kerrix_common::load_u64_le(bytes.data()), 39 * c.metas.size());
    ASSERT_EQ(kerrix_common::load_u64_le(bytes.data() + 8), c.infos.size());
    EXPECT_EQ(bytes.size(), 16 + 39 * c.metas.size() + c.bit_area_len);
    for (size_t block = 0; block < c.metas.size(); ++block) {
      const Meta meta = meta_at(bytes, block);
      EXPECT_EQ(meta.offset, c.metas[block].offset) << block;
      EXPECT_EQ(meta.first, c.metas[block].first) << block;
      EXPECT_EQ(meta.doc_freq_bits, c.metas[block].doc_freq_bits) << block;
      EXPECT_EQ(meta.postings_bits, c.metas[block].postings_bits) << block;
      EXPECT_EQ(meta.positions_bits, c.metas[block].positions_bits) << block;
    }
    const TermInfoStore store = open_store(bytes);
    // Reads back every term, so the first terms of blocks, kept in the metas, are covered as well
    // as the packed ones.
    for (size_t ordinal = 0; ordinal < c.infos.size(); ++ordinal) {
      ASSERT_EQ(store.get(ordinal), c.infos[ordinal]) << ordinal;
    }
  }
}

TEST(TermInfoStoreTest, WriterRefusesRangesTheLayoutCannotHoldAndStaysUsable) {
  const TermInfo first{1, {100, 110}, {0, 0}};
  const TermInfo next{2, {110, 120}, {0, 0}};
  struct Case {
    const char* name;
    // Written before the refused term. They settle the ordinal named in the message and the end
    // that the next range must adjoin.
    std::vector<TermInfo> before;
    TermInfo refused;
    std::string text;
  };
  // A block's first term has its length in a 32-bit field, so 2^32 is one too many. A later term
  // has no such field and is limited by the span of its block: from 100 to 100 + 2^56 is 2^56
  // bytes, the smallest span that needs 57 bits.
  const Case cases[] = {
      {"reversed", {}, {1, {10, 5}, {0, 0}}, "term 0 has the reversed postings range 10..5"},
      {"gap",
       {first},
       {1, {111, 120}, {0, 0}},
       "term 1 starts its postings at 111, not where the previous term's ended (110)"},
      {"positions gap",
       {first},
       {1, {110, 120}, {5, 8}},
       "term 1 starts its positions at 5, not where the previous term's ended (0)"},
      {"first term of 2^32 bytes",
       {},
       {1, {0, uint64_t{1} << 32}, {0, 0}},
       "term 0 opens a term info block with 4294967296 bytes of postings, more than the block meta's 32-bit length "
       "holds"},
      {"block of 2^56 bytes",
       {first},
       {1, {110, 100 + (uint64_t{1} << 56)}, {0, 0}},
       "term 1 makes its term info block span 72057594037927936 bytes of postings, more than 56 bits hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TermInfoStoreWriter writer;
    for (const TermInfo& info : c.before) writer.write(info);
    const auto error = io_error_of([&] { writer.write(c.refused); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(error->message(), c.text);
    // The count must not move, or the next accepted term would get the wrong ordinal.
    EXPECT_EQ(writer.num_terms(), c.before.size());
  }
  // After a refusal the writer goes on as if the range had not been offered.
  TermInfoStoreWriter writer;
  writer.write(first);
  EXPECT_THROW(writer.write({1, {111, 120}, {0, 0}}), kerrix_common::IoError);
  // This term starts at 110, which is accepted only if the refused end of 120 was not kept.
  writer.write(next);
  VecWriter out;
  (void)std::move(writer).serialize(out);
  EXPECT_EQ(out.bytes(), serialize({first, next}));
}

TEST(TermInfoStoreTest, CorruptStoresAreErrorsWithoutReadingOutside) {
  std::mt19937_64 rng(117);
  // 300 terms make blocks of 256 and 44, so the metas take 78 bytes and ordinals from 256 on
  // belong to block 1.
  const std::vector<TermInfo> infos = testing::random_term_infos(rng, 300, true);
  const std::vector<uint8_t> valid = serialize(infos);
  // Start of the second meta. Field offsets are added to it, such as 36 for the doc_freq width and
  // 37 for the postings width.
  const size_t block1 = 16 + 39;
  // Overwrites in place and keeps the size, so the replacement must end within the store.
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> store = valid;
    std::copy(bytes.begin(), bytes.end(), store.begin() + static_cast<std::ptrdiff_t>(at));
    return store;
  };
  auto le64 = [](uint64_t v) {
    std::vector<uint8_t> bytes(8);
    kerrix_common::store_le<uint64_t>(bytes.data(), v);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> store;
    TermOrdinal ordinal;  // read after opening
    IoErrorKind kind;
  };
  // Two metas match counts of 257 to 512, so 256 is too few and 513 too many, and 77 is no
  // multiple of 39. Postings widths end at 56 bits and a doc_freq is a 32-bit number, so 57 and 33
  // are the first widths refused. The last case starts its postings at 2^64 - 1 with length 5, a
  // sum that would wrap round to 4.
  const Case cases[] = {
      {"header cut", std::vector<uint8_t>(valid.begin(), valid.begin() + 15), 0, IoErrorKind::UnexpectedEof},
      {"metas beyond the store", patched(0, le64(valid.size())), 0, IoErrorKind::InvalidData},
      {"metas for fewer terms", patched(8, le64(256)), 0, IoErrorKind::InvalidData},
      {"metas for more terms", patched(8, le64(513)), 0, IoErrorKind::InvalidData},
      {"meta length not whole metas", patched(0, le64(77)), 0, IoErrorKind::InvalidData},
      {"ordinal beyond the terms", valid, 300, IoErrorKind::InvalidData},
      {"postings width 57", patched(block1 + 37, {57}), 257, IoErrorKind::InvalidData},
      {"doc_freq width 33", patched(block1 + 36, {33}), 257, IoErrorKind::InvalidData},
      {"block bits past the bit area", patched(block1, le64(valid.size())), 257, IoErrorKind::InvalidData},
      {"last entry past the bit area", std::vector<uint8_t>(valid.begin(), valid.end() - 1), 299,
       IoErrorKind::InvalidData},
      {"first term's range wraps", patched(block1 + 12, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0}),
       256, IoErrorKind::InvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening and reading share one callable, so an error from either step counts. Damage inside
    // one block may not show until a term of that block is read.
    const auto error = io_error_of([&] { (void)open_store(c.store).get(c.ordinal); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), c.kind) << error->message();
  }
}

}  // namespace
}  // namespace kerrix
