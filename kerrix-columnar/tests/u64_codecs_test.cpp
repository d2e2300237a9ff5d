/*
 * Checks the three codecs for 64-bit columns: the exact bytes they write, the size estimates that
 * choose between them, and reading back. Most tests write a column to memory and either open it
 * through the general reader, which picks the codec from the first byte, or strip that byte and
 * load one codec's reader to inspect its line, blocks or width. Smaller tests pin the building
 * blocks: line fitting, statistics, bit widths and exact division. The typed round trips at the
 * end run the whole path over several lengths, distributions and candidate lists.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "kerrix_columnar/column_values/u64_column_values.h"
#include "test_util.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoErrorKind;
using kerrix_common::VecWriter;
using testing::expect_io_error;
using testing::hex;
using testing::owned;

constexpr CodecType kBitpacked = CodecType::Bitpacked;
constexpr CodecType kLinear = CodecType::Linear;
constexpr CodecType kBlockwise = CodecType::BlockwiseLinear;

// The first byte written is the number of the winning codec: 0 for bitpacked, 1 for linear, 2 for
// blockwise. Tests that load a codec's own reader must remove it first.
std::vector<uint8_t> write(const std::vector<uint64_t>& values, std::vector<CodecType> candidates) {
  VecWriter out;
  write_u64_column_values<uint64_t>(SpanIterable<uint64_t>(values), candidates, out);
  return std::move(out).take();
}

// The statistics and the estimator must both see all values, and finalize must run before
// estimate. The result counts bytes without the leading codec byte; it is empty when the codec
// cannot store the column.
std::optional<uint64_t> estimate_of(CodecType codec, const std::vector<uint64_t>& values) {
  auto estimator = make_estimator(codec);
  StatsCollector collector;
  for (uint64_t v : values) {
    collector.collect(v);
    estimator->collect(v);
  }
  estimator->finalize();
  return estimator->estimate(collector.stats());
}

std::vector<uint64_t> read_all(const ColumnValues<uint64_t>& column) {
  std::vector<uint64_t> out;
  auto it = column.iter_values();
  while (auto v = it.next()) out.push_back(*v);
  return out;
}

TEST(U64ColumnValues, GoldenBytes) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    std::vector<CodecType> candidates;
    const char* bytes;
  };
  // After the codec byte come four VInts: minimum, gcd, largest stored code and row count. The
  // last byte of a VInt has its high bit set, so 1000 is 68 87: 0x68 + 7 * 128. In the gcd case
  // 10, 20, 30 become 0, 1, 2, and two bits each, lowest first, pack into 0 + (1 << 2) + (2 << 4)
  // = 0x24.
  const std::vector<Case> cases = {
      {"no values", {}, {kBitpacked, kBlockwise}, "00 80 81 80 80"},
      {"1000 sevens", std::vector<uint64_t>(1000, 7), {kBitpacked, kBlockwise}, "00 87 81 80 68 87"},
      {"gcd 10", {10, 20, 30}, {kBitpacked}, "00 8A 8A 82 83 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = write(c.values, c.candidates);
    EXPECT_EQ(hex(bytes), c.bytes);
    const auto column = open_u64_column_values<uint64_t>(owned(bytes));
    EXPECT_EQ(read_all(*column), c.values);
  }
  // Even without values, blockwise needs four one-byte header VInts and a four-byte table length.
  EXPECT_EQ(estimate_of(kBlockwise, {}), 8u);
}

TEST(U64ColumnValues, ConstantColumnReadsWithoutPackedBytes) {
  auto bytes = write(std::vector<uint64_t>(1000, 7), {kBitpacked});
  bytes.erase(bytes.begin());
  // The reader owns exactly the header: any read of packed bytes would leave the buffer.
  const auto reader = BitpackedColumnValues::load(owned(bytes));
  EXPECT_EQ(reader.num_bits(), 0u);
  for (uint32_t i : {0u, 1u, 500u, 999u}) EXPECT_EQ(reader.get_val(i), 7u);
}

TEST(U64ColumnValues, LinearWinsOnAnArithmeticColumn) {
  std::vector<uint64_t> values;
  for (uint64_t i = 0; i < 1000; ++i) values.push_back(100 + 3 * i);
  // The header takes 6 bytes: 1 for the minimum 100, 1 for the gcd 3, and 2 each for the largest
  // code 999 and the count. Linear adds 5 bytes of slope, 1 of intercept and 1 of width, giving
  // 13; bitpacked adds 1000 codes of 10 bits, or 1250 bytes.
  EXPECT_EQ(estimate_of(kLinear, values), 13u);
  EXPECT_EQ(estimate_of(kBitpacked, values), 1256u);
  auto bytes = write(values, {kBitpacked, kLinear});
  ASSERT_EQ(bytes.size(), 14u);
  EXPECT_EQ(bytes[0], 1);
  bytes.erase(bytes.begin());
  const auto reader = LinearColumnValues::load(owned(bytes));
  // The slope is fixed point with 32 fractional bits, and this line runs through the original
  // values, not through those with minimum and gcd removed.
  EXPECT_EQ(reader.line(), (Line{uint64_t{3} << 32, 100}));
  EXPECT_EQ(reader.num_bits(), 0u);
  EXPECT_EQ(read_all(reader), values);
}

TEST(U64ColumnValues, LinearNeedsFiveHundredTwelveValues) {
  const std::vector<uint64_t> values(511, 3);
  EXPECT_EQ(estimate_of(kLinear, values), std::nullopt);
  // With another candidate at hand the linear codec is passed over. When it is the only one the
  // write fails, and it must do so before any byte reaches the output.
  EXPECT_EQ(write(values, {kBitpacked, kLinear})[0], 0);
  VecWriter out;
  expect_io_error([&] { write_u64_codes(SpanIterable<uint64_t>(values), std::vector{kLinear}, out); },
                  IoErrorKind::InvalidData, "No available applicable codec.");
  EXPECT_TRUE(out.bytes().empty());
}

TEST(U64ColumnValues, EqualEstimatesKeepTheFirstCandidate) {
  // One block of 8: 13 bits each bitpacked (13 bytes); a line with 0/1 residuals takes
  // 4 + 8 + 1 bytes blockwise.
  const std::vector<uint64_t> values = {0, 1001, 2000, 3001, 4000, 5001, 6000, 7001};
  ASSERT_EQ(estimate_of(kBitpacked, values), estimate_of(kBlockwise, values));
  // A later candidate wins only if it is strictly smaller, so on a tie the order of the list
  // decides.
  EXPECT_EQ(write(values, {kBitpacked, kBlockwise})[0], 0);
  EXPECT_EQ(write(values, {kBlockwise, kBitpacked})[0], 2);
}

BlockwiseLinearColumnValues load_blockwise(const std::vector<uint64_t>& values) {
  auto bytes = write(values, {kBlockwise});
  EXPECT_EQ(bytes[0], 2);
  bytes.erase(bytes.begin());
  return BlockwiseLinearColumnValues::load(owned(bytes));
}

TEST(U64ColumnValues, BlockwiseLinearBlocks) {
  std::vector<uint64_t> counting(1024);
  for (uint64_t i = 0; i < counting.size(); ++i) counting[i] = i;
  const auto reader = load_blockwise(counting);
  ASSERT_EQ(reader.blocks().size(), 2u);
  for (const BlockMeta& block : reader.blocks()) {
    EXPECT_EQ(block.unpacker.num_bits(), 0u);
    EXPECT_EQ(block.line.slope, uint64_t{1} << 32);
  }
  EXPECT_EQ(read_all(reader), counting);

  std::vector<uint64_t> uneven(513);
  for (uint64_t i = 0; i < uneven.size(); ++i) uneven[i] = (i * 7919) % 1000 + 5;
  const auto two = load_blockwise(uneven);
  ASSERT_EQ(two.blocks().size(), 2u);
  // The second block holds a single value, so its line is flat at zero and the residual is the
  // whole code. Here uneven[512] is 533 and the minimum 5, which leaves 528 and a width of 10
  // bits.
  EXPECT_EQ(two.blocks()[1].line, (Line{0, 0}));
  const uint64_t last = (uneven[512] - two.stats().min_value) / two.stats().gcd;
  EXPECT_EQ(two.blocks()[1].unpacker.num_bits(), bits_needed(last));
  EXPECT_EQ(two.get_val(512), uneven[512]);
  EXPECT_EQ(read_all(two), uneven);
}

TEST(U64ColumnValues, LineFit) {
  std::vector<uint64_t> falling(512);
  for (uint64_t i = 0; i < falling.size(); ++i) falling[i] = 10'000 - i;
  // A negative slope is stored wrapped: UINT64_MAX - 2^32 stands for -(2^32 + 1), the smallest
  // fixed-point step below -1 per row.
  EXPECT_EQ(Line::fit(falling).slope, UINT64_MAX - (uint64_t{1} << 32));
  EXPECT_EQ(Line::fit(std::vector<uint64_t>{42}), (Line{0, 0}));
  // A rise of 2^32 or more gives a flat line.
  EXPECT_EQ(Line::fit(std::vector<uint64_t>{0, uint64_t{1} << 32}).slope, 0u);
  // The intercept moves down to the lowest value within 2^32 - 1 below the first.
  EXPECT_EQ(Line::fit(std::vector<uint64_t>{10, 4, 12, 10}), (Line{0, 4}));

  // Decoding a falling column relies on the same wrapping arithmetic, so this reads every row
  // back.
  std::vector<uint64_t> down(1000);
  for (uint64_t i = 0; i < down.size(); ++i) down[i] = 1000 - i;
  auto bytes = write(down, {kLinear});
  bytes.erase(bytes.begin());
  EXPECT_EQ(read_all(LinearColumnValues::load(owned(bytes))), down);
}

TEST(U64ColumnValues, FiftySevenBitsAreStoredInSixtyFour) {
  // The odd numbers keep the gcd at 1; a larger gcd would shrink the codes and hide the width
  // under test. Widths go straight from 56 to 64, so the 57-bit maximum takes 64.
  const std::vector<uint64_t> values = {0, uint64_t{1} << 56, 12345, (uint64_t{1} << 57) - 1};
  auto bytes = write(values, {kBitpacked});
  bytes.erase(bytes.begin());
  const auto reader = BitpackedColumnValues::load(owned(bytes));
  EXPECT_EQ(reader.num_bits(), 64u);
  EXPECT_EQ(read_all(reader), values);
  EXPECT_EQ(bits_needed(0), 0u);
  EXPECT_EQ(bits_needed(255), 8u);
  EXPECT_EQ(bits_needed((uint64_t{1} << 56) - 1), 56u);
  EXPECT_EQ(bits_needed(uint64_t{1} << 56), 64u);
}

TEST(U64ColumnValues, StatsCollector) {
  struct Case {
    std::vector<uint64_t> values;
    ValueStats stats;
  };
  // The fields are minimum, maximum, gcd and count. The gcd is taken over differences between
  // values: 12, 4, 36, 100 differ by multiples of 8. It is 1 when there are no differences,
  // because a gcd of 0 is refused on loading.
  const std::vector<Case> cases = {
      {{}, {0, 0, 1, 0}},
      {{5, 5, 5}, {5, 5, 1, 3}},
      {{30, 10, 20}, {10, 30, 10, 3}},
      {{12, 4, 36, 100}, {4, 100, 8, 4}},
      {{UINT64_MAX, 1}, {1, UINT64_MAX, UINT64_MAX - 1, 2}},
      {{6, 6 + 1024, 6 + 1024 * 3, 6 + 512}, {6, 6 + 3072, 512, 4}},
  };
  for (const auto& c : cases) {
    StatsCollector collector;
    for (uint64_t v : c.values) collector.collect(v);
    EXPECT_EQ(collector.stats(), c.stats) << ::testing::PrintToString(c.values);
  }
}

TEST(U64ColumnValues, ExactDivider) {
  for (uint64_t divisor : {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{10}, uint64_t{1} << 40, uint64_t{12345678},
                           UINT64_MAX}) {
    const ExactDivider divider(divisor);
    for (uint64_t q : {uint64_t{0}, uint64_t{1}, uint64_t{7}, UINT64_MAX / divisor}) {
      // A fixed quotient such as 7 would overflow with the divisor UINT64_MAX.
      if (q > UINT64_MAX / divisor) continue;
      EXPECT_TRUE(divider.divides(q * divisor));
      EXPECT_EQ(divider.divide_exact(q * divisor), q);
      // Divisor 1 divides everything, and adding 1 to a product of UINT64_MAX would wrap to 0,
      // which is divisible too.
      if (divisor > 1 && q * divisor < UINT64_MAX) {
        EXPECT_FALSE(divider.divides(q * divisor + 1)) << divisor;
      }
    }
  }
}

TEST(U64ColumnValues, LoadErrors) {
  const auto valid = write({1, 2, 3}, {kBitpacked});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Bytes 1 to 4 are the header, so 0x81 in the last of them claims one row. The blockwise table
  // is followed by its four-byte length: in the last case 3, 0, 0, 0 covers a slope of 0, an
  // intercept of 0 and a width of 1, but no data is left for that one-bit code.
  const std::vector<Case> cases = {
      {"no codec byte", {}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"codec 3", {3, 0x80, 0x81, 0x80, 0x80}, IoErrorKind::InvalidData, "Failed to read codec type"},
      {"short header", {0, 0x80, 0x81}, IoErrorKind::InvalidData, "Reach end of buffer while reading VInt"},
      {"gcd 0", {0, 0x80, 0x80, 0x80, 0x80}, IoErrorKind::InvalidData, "GCD of 0 is forbidden"},
      {"linear without width", {1, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80}, IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {"linear width 60", {1, 0x80, 0x81, 0x80, 0x80, 0x80, 0x80, 60}, IoErrorKind::InvalidData, ""},
      {"bitpacked too short", {valid.begin(), valid.end() - 1}, IoErrorKind::InvalidData, ""},
      {"blockwise without table length", {2, 0x80, 0x81, 0x80, 0x80, 0, 0}, IoErrorKind::InvalidData, ""},
      {"blockwise table too long", {2, 0x80, 0x81, 0x80, 0x80, 9, 0, 0, 0}, IoErrorKind::InvalidData, ""},
      {"blockwise missing block", {2, 0x80, 0x81, 0x80, 0x81, 0, 0, 0, 0}, IoErrorKind::InvalidData, ""},
      {"blockwise block beyond data", {2, 0x80, 0x81, 0x80, 0x81, 0x80, 0x80, 1, 3, 0, 0, 0},
       IoErrorKind::InvalidData, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_io_error([&] { (void)open_u64_column_values<uint64_t>(owned(c.bytes)); }, c.kind, c.message);
  }
}

// Distributions of stored codes, each a function of the position and a random source.
struct Distribution {
  const char* name;
  std::function<uint64_t(uint64_t, std::mt19937_64&)> value;
};

// The falling values stay positive at the largest length: 10,000,000 - 3 * 99,999 - 2 is
// 9,700,001.
const std::vector<Distribution>& distributions() {
  static const std::vector<Distribution> all = {
      {"constant", [](uint64_t, std::mt19937_64&) { return uint64_t{77}; }},
      {"arithmetic", [](uint64_t i, std::mt19937_64&) { return 1000 + 7 * i; }},
      {"noisy line", [](uint64_t i, std::mt19937_64& r) { return 50 * i + r() % 100; }},
      {"falling", [](uint64_t i, std::mt19937_64& r) { return 10'000'000 - 3 * i - r() % 3; }},
      {"full range", [](uint64_t, std::mt19937_64& r) { return r(); }},
      {"near 2^64", [](uint64_t, std::mt19937_64& r) { return UINT64_MAX - r() % 1000; }},
      {"gcd multiples", [](uint64_t, std::mt19937_64& r) { return 5 + 1'000 * (r() % 5000); }},
  };
  return all;
}

// Linear never stands alone, because lengths below 512 would then have no applicable codec.
const std::vector<std::vector<CodecType>>& candidate_lists() {
  static const std::vector<std::vector<CodecType>> all = {
      {kBitpacked}, {kBitpacked, kBlockwise}, {kBitpacked, kLinear}, {kBlockwise}};
  return all;
}

// Equal stored codes (NaN equals itself).
template <typename T>
bool same(T a, T b) {
  return to_ordered_u64(a) == to_ordered_u64(b);
}

template <typename T>
void round_trip_all() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The lengths surround 512, which is both the block size and the linear codec's minimum.
  for (uint32_t len : {0u, 1u, 511u, 512u, 513u, 100'000u}) {
    for (const auto& distribution : distributions()) {
      std::mt19937_64 random(len * 31 + 7);
      std::vector<uint64_t> codes(len);
      for (uint64_t i = 0; i < len; ++i) codes[i] = distribution.value(i, random);
      // Arrays rather than vectors: std::vector<bool> holds no bool objects to span.
      const auto typed_storage = std::make_unique<T[]>(len);
      const std::span<T> typed(typed_storage.get(), len);
      for (uint64_t i = 0; i < len; ++i) typed[i] = from_ordered_u64<T>(codes[i]);
      // Narrow types such as bool cannot hold every generated code, so statistics and estimates
      // use the codes converted back from the typed values.
      std::vector<uint64_t> ordered(len);
      for (uint64_t i = 0; i < len; ++i) ordered[i] = to_ordered_u64(typed[i]);
      StatsCollector collector;
      for (uint64_t v : ordered) collector.collect(v);
      for (const auto& candidates : candidate_lists()) {
        SCOPED_TRACE(fmt::format("{} values, {}, {} candidates starting with {}", len, distribution.name,
                                 candidates.size(), static_cast<int>(candidates[0])));
        VecWriter out;
        write_u64_column_values<T>(SpanIterable<T>(std::span<const T>(typed)), candidates, out);
        const auto& bytes = out.bytes();
        const auto winner = static_cast<CodecType>(bytes.at(0));
        const uint64_t estimate = *estimate_of(winner, ordered);
        if (winner != kBlockwise) {
          EXPECT_EQ(bytes.size(), 1 + estimate);
        } else if (collector.stats().gcd == 1) {
          // Blockwise blocks are measured on the values before min_value is taken off, so
          // only the VInt lengths of the block intercepts (at most 9 bytes apart) differ.
          const uint64_t blocks = (len + 511) / 512;
          // The slack is added on both sides because subtracting unsigned sizes would wrap when
          // the estimate is the larger one.
          EXPECT_LE(bytes.size(), 1 + estimate + 9 * blocks);
          EXPECT_LE(1 + estimate, bytes.size() + 9 * blocks);
        }

        const auto column = open_u64_column_values<T>(owned(bytes));
        ASSERT_EQ(column->value_count(), len);
        const auto read = std::make_unique<T[]>(len);
        column->fill_range(0, std::span<T>(read.get(), len));
        ASSERT_TRUE(std::equal(typed.begin(), typed.end(), read.get(), same<T>));
        std::vector<uint32_t> indexes;
        // Row numbers descend from the last in steps of 97, so the batch read cannot depend on
        // ascending input.
        for (uint32_t i = 0; i < len; i += 97) indexes.push_back(len - 1 - i);
        const auto batch = std::make_unique<T[]>(indexes.size());
        column->get_batch(indexes, std::span<T>(batch.get(), indexes.size()));
        for (size_t k = 0; k < indexes.size(); ++k) ASSERT_TRUE(same<T>(batch[k], typed[indexes[k]]));
        if (len > 0) {
          EXPECT_EQ(to_ordered_u64(column->min_value()), collector.stats().min_value);
          EXPECT_EQ(to_ordered_u64(column->max_value()), collector.stats().max_value);
          // Past the end reads the minimum, never outside the bytes.
          EXPECT_TRUE(same<T>(column->get_val(len), column->min_value()));
          EXPECT_TRUE(same<T>(column->get_val(UINT32_MAX), column->min_value()));
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
      }
    }
  }
}

// The deadline is taken inside the template, so each type has its own 20 seconds.
TEST(U64ColumnValues, RoundTripU64) { round_trip_all<uint64_t>(); }
TEST(U64ColumnValues, RoundTripI64) { round_trip_all<int64_t>(); }
TEST(U64ColumnValues, RoundTripF64) { round_trip_all<double>(); }
TEST(U64ColumnValues, RoundTripDateTime) { round_trip_all<DateTime>(); }
TEST(U64ColumnValues, RoundTripBool) { round_trip_all<bool>(); }
TEST(U64ColumnValues, RoundTripU32) { round_trip_all<uint32_t>(); }

TEST(U64ColumnValues, BatchLengthsMustAgree) {
  const auto column = open_u64_column_values<uint64_t>(owned(write({1, 2, 3}, {kBitpacked})));
  std::vector<uint32_t> indexes = {0, 1};
  std::vector<uint64_t> output(3, 99);
  // The mismatch must abort the process, not throw. The pattern is a regular expression, hence the
  // escaped parentheses.
  EXPECT_DEATH(column->get_batch(indexes, output), "assertion failed: indexes.len\\(\\) == output.len\\(\\)");
}

}  // namespace
}  // namespace kerrix_columnar
