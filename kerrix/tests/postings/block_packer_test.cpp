/*
 * Fixes the byte layout of packed 128-value blocks and checks that unpacking restores them. Value
 * i belongs to lane i % 4 at entry i / 4; the 32-bit words of the four lanes alternate in the
 * output, so a block of width w takes 16 * w bytes. Hand-computed bytes pin the layout, and random
 * blocks cover the widths from 0 to 32.
 */
#include "kerrix/postings/block_packer.h"

#include <gtest/gtest.h>

#include <array>
#include <random>

namespace kerrix {
namespace {

using Block = std::array<uint32_t, COMPRESSION_BLOCK_SIZE>;

std::vector<uint8_t> packed(const Block& values, uint32_t num_bits) {
  std::vector<uint8_t> out;
  pack_block(values, num_bits, out);
  return out;
}

std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, size_t total) {
  prefix.resize(total, 0);
  return prefix;
}

TEST(BlockPackerTest, LanesAndWordsOfWidthOne) {
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> cases{
      {0, {1, 0, 0, 0}},            // lane 0, entry 0
      {1, {0, 0, 0, 0, 1, 0, 0, 0}},  // lane 1, entry 0
      {4, {2, 0, 0, 0}},            // lane 0, entry 1
      {127, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},  // lane 3, entry 31: top bit
  };
  // For index 127 the lane 3 word fills bytes 12 to 15, and its bit 31 is the top bit of byte 15,
  // hence 0x80 there.
  for (const auto& [index, prefix] : cases) {
    Block values{};
    values[index] = 1;
    EXPECT_EQ(packed(values, 1), with_prefix(prefix, 16)) << index;
  }
}

TEST(BlockPackerTest, WidthThirtyTwoIsTheValuesInOrder) {
  Block values{};
  for (uint32_t i = 0; i < values.size(); ++i) values[i] = i;
  std::vector<uint8_t> expected;
  for (uint32_t i = 0; i < values.size(); ++i) {
    for (int byte = 0; byte < 4; ++byte) expected.push_back(static_cast<uint8_t>(i >> (8 * byte)));
  }
  EXPECT_EQ(packed(values, 32), expected);
}

TEST(BlockPackerTest, ValueCrossingAWordKeepsLowBitsFirst) {
  // Width 3: lane 0 entry 10 occupies bits 30..32, crossing from word 0 into word 1.
  Block values{};
  values[40] = 0b111;
  // Three words for each of four lanes give 48 bytes. Word 1 of lane 0 starts at byte 16, after
  // word 0 of the four lanes.
  std::vector<uint8_t> expected(48, 0);
  expected[3] = 0xC0;   // bits 30, 31 of word 0 (lane 0)
  expected[16] = 0x01;  // bit 0 of word 1 (lane 0)
  EXPECT_EQ(packed(values, 3), expected);
}

TEST(BlockPackerTest, NumBitsIsTheWidthOfTheLargestValue) {
  Block values{};
  EXPECT_EQ(block_num_bits(values), 0u);
  // 1000 lies between 512 and 1023, so it needs 10 bits wherever it stands in the block.
  values[77] = 1000;
  EXPECT_EQ(block_num_bits(values), 10u);
  values[3] = 0xFFFFFFFF;
  EXPECT_EQ(block_num_bits(values), 32u);
}

TEST(BlockPackerTest, RandomBlocksRoundTripForEveryWidth) {
  std::mt19937 random(42);
  for (uint32_t num_bits = 0; num_bits <= 32; ++num_bits) {
    // Shifting a 32-bit value by 32 is undefined, so the full width gets its maximum directly.
    const uint32_t max = num_bits == 32 ? 0xFFFFFFFF : (uint32_t{1} << num_bits) - 1;
    std::uniform_int_distribution<uint32_t> value(0, max);
    for (int round = 0; round < 10'000; ++round) {
      Block values;
      for (uint32_t& v : values) v = value(random);
      std::vector<uint8_t> out{0xAA};  // appends after what is there
      pack_block(values, num_bits, out);
      ASSERT_EQ(out.size(), 1 + packed_block_len(num_bits));
      Block decoded;
      // Preset to a marker so that entries unpack_block fails to write are noticed, above all at
      // width 0, where there are no input bytes.
      decoded.fill(0xDEADBEEF);
      unpack_block(std::span(out).subspan(1), num_bits, decoded);
      ASSERT_EQ(decoded, values) << num_bits << " " << round;
    }
  }
}

TEST(BlockPackerTest, UnpackingTheWrongLengthIsFatal) {
  Block out;
  // Width 1 needs exactly 16 bytes, so 15 is one short.
  const std::vector<uint8_t> bytes(15);
  EXPECT_DEATH(unpack_block(bytes, 1, out), "assertion failed");
}

}  // namespace
}  // namespace kerrix
