/*
 * Checks the block address store by writing addresses with BlockAddrStoreWriter, opening the bytes
 * and comparing every answer with the input or with a plain search. Further tests pin the byte
 * layout of a one-block store, the split into groups of 128 blocks, and the refusal of damaged
 * bytes. The random tests use fixed seeds, so a failure can be repeated.
 */
#include "kerrix_sstable/block_addr_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix_sstable {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes serialize(const std::vector<BlockAddress>& addresses) {
  BlockAddrStoreWriter writer;
  for (const BlockAddress& address : addresses) writer.write_block_meta(address);
  kerrix_common::VecWriter out;
  writer.serialize(out);
  return std::move(out).take();
}

BlockAddrStore open_store(Bytes bytes) {
  return BlockAddrStore::open(kerrix_common::OwnedBytes(std::move(bytes)));
}

// Back-to-back blocks of irregular sizes with irregular key counts.
std::vector<BlockAddress> irregular_blocks(size_t n, std::mt19937_64& random) {
  std::vector<BlockAddress> blocks;
  uint64_t start = 0;
  uint64_t ordinal = 0;
  for (size_t i = 0; i < n; ++i) {
    // About one size in eight is drawn from 1 to 1,000,000 and the others from 3000 to 5999, so
    // block starts stray from a straight line.
    const uint64_t size = random() % 8 == 0 ? 1 + random() % 1'000'000 : 3000 + random() % 3000;
    // About one block in ten is forced to hold a single key, so neighbouring first ordinals can
    // differ by just 1.
    const uint64_t keys = random() % 10 == 0 ? 1 : 1 + random() % 500;
    blocks.push_back({start, start + size, ordinal});
    start += size;
    ordinal += keys;
  }
  return blocks;
}

// The last block whose first ordinal is at most `ordinal`, or block 0.
uint64_t reference_block_of(const std::vector<BlockAddress>& blocks, uint64_t ordinal) {
  const auto after = std::upper_bound(blocks.begin(), blocks.end(), ordinal,
                                      [](uint64_t t, const BlockAddress& block) { return t < block.first_ordinal; });
  return after == blocks.begin() ? 0 : static_cast<uint64_t>(after - blocks.begin()) - 1;
}

TEST(BlockAddrStore, GivesBackEveryAddressAndEveryOrdinalsBlock) {
  std::mt19937_64 random(2024);
  // The counts sit on both sides of one and two full groups of 128, where an index into the wrong
  // group would show.
  for (size_t n : {1, 2, 3, 127, 128, 129, 255, 256, 257, 1000}) {
    const std::vector<BlockAddress> blocks = irregular_blocks(n, random);
    const BlockAddrStore store = open_store(serialize(blocks));
    for (size_t b = 0; b < n; ++b) ASSERT_EQ(store.get(b), blocks[b]) << n << " blocks, block " << b;
    // Reads past the end must give nothing, both directly after the last block and well beyond it.
    EXPECT_EQ(store.get(n), std::nullopt) << n;
    EXPECT_EQ(store.get(n + 200), std::nullopt) << n;

    std::vector<uint64_t> probes;
    for (const BlockAddress& block : blocks) {
      // The probes hit each block's first ordinal and its two neighbours. One below belongs to the
      // block before; one above already belongs to the next block when this one holds a single
      // key.
      probes.push_back(block.first_ordinal);
      probes.push_back(block.first_ordinal + 1);
      if (block.first_ordinal > 0) probes.push_back(block.first_ordinal - 1);
    }
    // An ordinal far past the last block's start must still resolve to the last block.
    probes.push_back(blocks.back().first_ordinal + 100'000);
    for (uint64_t t : probes) {
      const auto [block, address] = store.binary_search_ord(t);
      ASSERT_EQ(block, reference_block_of(blocks, t)) << n << " blocks, ordinal " << t;
      ASSERT_EQ(address, blocks[block]);
    }
  }
}

TEST(BlockAddrStore, OneBlockGroup) {
  const Bytes bytes = serialize({{0, 5000, 0}});
  // Eight bytes for the length of the metas, 36 for one meta and one byte of packed entries.
  ASSERT_EQ(bytes.size(), 8u + 36u + 1u);
  EXPECT_EQ(kerrix_common::load_u64_le(bytes.data()), 36u);
  const BlockGroupMeta meta = BlockGroupMeta::deserialize(std::span<const uint8_t>(bytes).subspan(8));
  EXPECT_EQ(meta, (BlockGroupMeta{0, 0, 0, 5000, 0, 1, 1, 0}));
  EXPECT_EQ(bytes.back(), 0x01);  // one 1-bit end field holding 1: deviation 0 plus the bias
  EXPECT_EQ(open_store(bytes).get(0), (BlockAddress{0, 5000, 0}));
}

TEST(BlockAddrStore, TwoBlocksMakeOneGroup) {
  const BlockAddrStore store = open_store(serialize({{0, 4000, 0}, {4000, 9000, 37}}));
  ASSERT_EQ(store.num_groups(), 1u);
  // The group stores its block count less one, so two blocks read as 1.
  EXPECT_EQ(store.group_meta(0).block_count_minus_one, 1u);
  EXPECT_EQ(store.get(1), (BlockAddress{4000, 9000, 37}));
}

TEST(BlockAddrStore, The129thBlockOpensASecondGroup) {
  std::mt19937_64 random(5);
  for (size_t n : {128, 129}) {
    const std::vector<BlockAddress> blocks = irregular_blocks(n, random);
    const BlockAddrStore store = open_store(serialize(blocks));
    // 128 blocks exactly fill the first group, so only the 129th, at index 128, needs another.
    ASSERT_EQ(store.num_groups(), n == 128 ? 1u : 2u);
    EXPECT_EQ(store.group_meta(0).block_count_minus_one, 127u);
    if (n == 129) {
      const BlockGroupMeta second = store.group_meta(1);
      EXPECT_EQ(second.block_count_minus_one, 0u);
      // A group's references come from its own first block, so a group of one repeats that block's
      // start and ordinal.
      EXPECT_EQ(second.reference_start, blocks[128].start);
      EXPECT_EQ(second.reference_ordinal, blocks[128].first_ordinal);
      EXPECT_EQ(store.get(128), blocks[128]);
      EXPECT_EQ(store.binary_search_ord(blocks[128].first_ordinal).first, 128u);
    }
  }
}

TEST(BlockAddrStore, OpenRefusesDamagedStores) {
  const Bytes good = serialize({{0, 4000, 0}, {4000, 9000, 37}, {9000, 9500, 40}});
  // The undamaged bytes must open, or the cases below would pass without their damage being the
  // cause.
  ASSERT_NO_THROW((void)open_store(good));
  const auto meta_byte = [](size_t offset, uint8_t value) {
    // Skips the 8-byte length in front, so offsets count from the start of the first group's meta.
    return [=](Bytes& bytes) { bytes[8 + offset] = value; };
  };
  const struct {
    const char* name;
    std::function<void(Bytes&)> damage;
  } cases[] = {
      {"shorter than the meta length", [](Bytes& bytes) { bytes.resize(7); }},
      {"meta length beyond the bytes", [](Bytes& bytes) { bytes[0] = 200; }},
      {"no group", [](Bytes& bytes) { bytes.assign(8, 0); }},
      {"meta length not a whole number of metas", [](Bytes& bytes) { bytes[0] = 35; }},
      {"entries offset beyond the entries", meta_byte(0, 9)},
      {"ordinal width above 56", meta_byte(32, 57)},
      {"start width above 56", meta_byte(33, 64)},
      {"start width beyond the entries", meta_byte(33, 40)},
      {"more than 128 blocks", meta_byte(34, 200)},
      {"entries cut short", [](Bytes& bytes) { bytes.pop_back(); }},
  };
  for (const auto& c : cases) {
    // Each case damages a fresh copy, so the faults do not add up.
    Bytes bytes = good;
    c.damage(bytes);
    try {
      (void)open_store(bytes);
      // Reached only if opening succeeded despite the damage.
      ADD_FAILURE() << c.name;
    } catch (const kerrix_common::IoError& error) {
      // The message is compared too, so an IoError raised for another reason does not count as a
      // refusal.
      EXPECT_EQ(error.message(), "SSTable corruption") << c.name;
    }
  }
}

}  // namespace
}  // namespace kerrix_sstable
