/*
 * Checks the variable-length integer format: seven bits per byte, lowest group first, with the
 * high bit set on the last byte only. The table runs every way of encoding against the same
 * expected bytes, then decodes them again. Decoding moves the input span past what it read, so
 * values can be stored back to back. Failure cases pin down both the error and how much input is
 * left after it.
 */
#include "kerrix_common/vint.h"

#include <gtest/gtest.h>

#include <random>

#include "kerrix_common/counting_writer.h"
#include "kerrix_common/io_error.h"

namespace kerrix_common {
namespace {

std::vector<uint8_t> encode(uint64_t value) {
  std::vector<uint8_t> out;
  VInt::serialize_into_vec(value, out);
  return out;
}

TEST(VIntTest, EncodingTable) {
  const std::pair<uint64_t, std::vector<uint8_t>> cases[] = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {16'383, {0x7F, 0xFF}},
      {16'384, {0x00, 0x00, 0x81}},
      {UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(encode(value), bytes) << value;
    EXPECT_EQ(VInt::serialized_len(value), bytes.size()) << value;
    std::array<uint8_t, VInt::kMaxLen> buffer{};
    ASSERT_EQ(VInt::serialize_into(value, buffer), bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), buffer.begin())) << value;
    VecWriter writer;
    VInt::serialize(value, writer);
    EXPECT_EQ(writer.bytes(), bytes) << value;

    std::span<const uint8_t> input(bytes);
    EXPECT_EQ(VInt::deserialize(input), value);
    EXPECT_TRUE(input.empty());
  }
}

TEST(VIntTest, LengthGrowsAtEverySevenBits) {
  for (unsigned bits = 1; bits < 64; ++bits) {
    const uint64_t below = (uint64_t{1} << bits) - 1;
    const uint64_t at = uint64_t{1} << bits;
    // Rounds up to whole groups of seven. With bits = 7, 127 takes (7 + 6) / 7 = 1 byte, while 128
    // takes 7 / 7 + 1 = 2.
    EXPECT_EQ(encode(below).size(), (bits + 6) / 7) << bits;
    EXPECT_EQ(encode(at).size(), bits / 7 + 1) << bits;
  }
}

TEST(VIntTest, RandomValuesRoundTripInOneStream) {
  std::mt19937_64 random(7);
  std::vector<uint64_t> values;
  std::vector<uint8_t> stream;
  for (int i = 0; i < 2000; ++i) {
    // The random shift spreads the values over all magnitudes; unshifted ones would nearly all be
    // encoded in nine or ten bytes.
    values.push_back(random() >> (random() % 64));
    VInt::serialize_into_vec(values.back(), stream);
  }
  std::span<const uint8_t> input(stream);
  for (const uint64_t value : values) ASSERT_EQ(VInt::deserialize(input), value);
  EXPECT_TRUE(input.empty());
}

TEST(VIntTest, TruncatedInputThrowsAndIsConsumed) {
  const std::vector<uint8_t> bytes{0x05, 0x00};
  std::span<const uint8_t> input(bytes);
  try {
    (void)VInt::deserialize(input);
    FAIL() << "expected an IoError";
  } catch (const IoError& error) {
    EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
    EXPECT_STREQ(error.what(), "Reach end of buffer while reading VInt");
  }
  // The bytes are used up even though decoding failed, unlike with read_u32 below.
  EXPECT_TRUE(input.empty());

  std::span<const uint8_t> nothing;
  EXPECT_THROW((void)VInt::deserialize(nothing), IoError);
}

TEST(VIntTest, OverlongInputDropsBitsBeyondSixtyFour) {
  // Ten groups already cover 64 bits, with one bit to spare for the tenth. The remaining bytes add
  // nothing to the value but are still consumed up to the stop byte.
  std::vector<uint8_t> bytes(12, 0x7F);
  bytes.push_back(0x81);
  std::span<const uint8_t> input(bytes);
  EXPECT_EQ(VInt::deserialize(input), UINT64_MAX);
  EXPECT_TRUE(input.empty());
}

TEST(VIntTest, ReadU32) {
  const std::vector<uint8_t> bytes{0x2C, 0x82, 0x80, 0x7F, 0x7F, 0x7F, 0x7F, 0x8F};
  std::span<const uint8_t> input(bytes);
  EXPECT_EQ(VInt::read_u32(input), 300u);
  EXPECT_EQ(VInt::read_u32(input), 0u);
  // Four groups fill the low 28 bits and the 0x0F in the last byte fills bits 28 to 31.
  EXPECT_EQ(VInt::read_u32(input), UINT32_MAX);  // bits of the fifth byte above 32 are dropped
  EXPECT_TRUE(input.empty());
}

TEST(VIntTest, ReadU32RefusesFiveBytesWithoutStopBit) {
  const std::vector<std::vector<uint8_t>> corrupt = {
      {0x01, 0x02, 0x03, 0x04, 0x05, 0x86},  // a stop byte only in sixth place
      {0x01, 0x02},                          // ends before a stop byte
      {},
  };
  for (const auto& bytes : corrupt) {
    std::span<const uint8_t> input(bytes);
    try {
      (void)VInt::read_u32(input);
      FAIL() << "expected an IoError";
    } catch (const IoError& error) {
      EXPECT_EQ(error.kind(), IoErrorKind::InvalidData);
      EXPECT_STREQ(error.what(), "Corrupted data. Invalid VInt 32");
    }
    // On failure read_u32 leaves the span where it was.
    EXPECT_EQ(input.size(), bytes.size());
  }
}

TEST(VIntU128Test, RoundTripsAndCountsOneWholeWrite) {
  const u128 max = ~u128{0};
  const u128 values[] = {0, 127, 128, u128{UINT64_MAX} + 1, max};
  CountingWriter<VecWriter> writer{VecWriter{}};
  for (const u128 value : values) VIntU128::serialize(value, writer);
  EXPECT_EQ(writer.written_bytes(), writer.inner().bytes().size());
  // 2^64 has 65 significant bits and needs 10 groups of seven; the 128 bits of the maximum need
  // 19.
  EXPECT_EQ(writer.inner().bytes().size(), 1u + 1u + 2u + 10u + 19u);

  std::span<const uint8_t> input(writer.inner().bytes());
  for (const u128 value : values) EXPECT_TRUE(VIntU128::deserialize(input) == value);
  EXPECT_TRUE(input.empty());

  std::vector<uint8_t> truncated{0x01};
  std::span<const uint8_t> short_input(truncated);
  EXPECT_THROW((void)VIntU128::deserialize(short_input), IoError);
}

}  // namespace
}  // namespace kerrix_common
