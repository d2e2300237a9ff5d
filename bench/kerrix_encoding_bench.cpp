// Throughput of the engine's integer encodings: VInt encode/decode and BitUnpacker::get.
// Each benchmark also times a reference doing the same amount of plain work in the same
// run, and reports `vs_reference` = our throughput / the reference's:
//   VInt       against fixed 8-byte little-endian copies of the same values;
//   BitUnpacker against reading the same values from an unpacked uint64_t array.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_bitpacker/bit_unpacker.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/vint.h"

namespace {

using kerrix_common::VInt;

// 65,536 values per pass.
constexpr size_t kValues = 1 << 16;

// Postings-like values: mostly small deltas, some large.
std::vector<uint64_t> delta_like_values() {
  std::mt19937_64 random(42);
  std::vector<uint64_t> values(kValues);
  // One draw in ten picks the wide range below 1,000,000, the others stay below 200. The fixed
  // seed gives encoding and decoding the same values.
  for (auto& value : values) value = (random() % 10 == 0) ? random() % 1'000'000 : random() % 200;
  return values;
}

// Runs `body` as often as the benchmark loop ran, so that both times cover equal work. The body
// must guard its own result against being optimised away.
template <typename Body>
double seconds_for(int64_t iterations, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_VIntEncode(benchmark::State& state) {
  const auto values = delta_like_values();
  std::vector<uint8_t> out;
  // Enough for every value at its longest encoding, so the output never reallocates while timed.
  out.reserve(kValues * VInt::kMaxLen);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Empties the vector but keeps its capacity, so each pass writes into the same memory.
    out.clear();
    for (const uint64_t value : values) VInt::serialize_into_vec(value, out);
    benchmark::DoNotOptimize(out.data());
  }
  // Taken before the reference buffer is allocated, so that neither the allocation nor the
  // reference run counts as ours.
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<uint8_t> fixed(kValues * 8);
  const double reference = seconds_for(state.iterations(), [&] {
    uint8_t* at = fixed.data();
    for (const uint64_t value : values) {
      kerrix_common::store_le<uint64_t>(at, value);
      at += 8;
    }
    benchmark::DoNotOptimize(fixed.data());
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
  // Seconds of the reference over ours for the same number of passes, so a value above 1 means the
  // VInt side is faster.
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_VIntEncode);

// Encodes the values one after another without a separate index, so the decoder finds each next
// value only by having read the one before. The reference can address its fixed 8-byte slots
// directly.
void BM_VIntDecode(benchmark::State& state) {
  const auto values = delta_like_values();
  std::vector<uint8_t> encoded;
  for (const uint64_t value : values) VInt::serialize_into_vec(value, encoded);
  std::vector<uint8_t> fixed(kValues * 8);
  for (size_t i = 0; i < kValues; ++i) kerrix_common::store_le<uint64_t>(fixed.data() + 8 * i, values[i]);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // `deserialize` moves the front of this span past what it read, which is how the loop below
    // comes to an end. Each pass therefore needs a new span over the whole buffer.
    std::span<const uint8_t> input(encoded);
    uint64_t sum = 0;
    while (!input.empty()) sum += VInt::deserialize(input);
    benchmark::DoNotOptimize(sum);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    uint64_t sum = 0;
    // Value i sits at byte 8 * i, so value 3 is read from byte 24.
    for (size_t i = 0; i < kValues; ++i) sum += kerrix_common::load_u64_le(fixed.data() + 8 * i);
    benchmark::DoNotOptimize(sum);
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_VIntDecode);

// Packs random values of the given width once, then reads them back one by one by index. The sum
// uses every value read.
void BM_BitUnpackerGet(benchmark::State& state) {
  const auto width = static_cast<uint32_t>(state.range(0));
  std::mt19937_64 random(7);
  // Width 64 has its own case because shifting a 64-bit value by 64 is undefined. Width 13 gives
  // 8192 - 1 = 8191.
  const uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  std::vector<uint64_t> values(kValues);
  // The mask keeps each value within the width it is packed with.
  for (auto& value : values) value = random() & mask;
  kerrix_common::VecWriter out;
  kerrix_bitpacker::BitPacker packer;
  for (const uint64_t value : values) packer.write(value, width, out);
  // Ends the packed run after the last write; the bytes are taken only afterwards.
  packer.close(out);
  const std::vector<uint8_t> data = std::move(out).take();
  // The unpacker must be given the width used for packing, as it is set here and not read from the
  // data by this code.
  const kerrix_bitpacker::BitUnpacker unpacker(width);

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) sum += unpacker.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kValues; ++i) sum += values[i];
    benchmark::DoNotOptimize(sum);
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
  state.counters["vs_reference"] = reference / ours;
}
// From the narrowest width to the full 64 bits, with 13 as one that is not a whole number of
// bytes.
BENCHMARK(BM_BitUnpackerGet)->Arg(1)->Arg(13)->Arg(32)->Arg(56)->Arg(64);

// Filters packed values by range without handing the values out: the unpacker collects matching
// row ids, and the reference does the same over the unpacked array.
void BM_BitUnpackerRange(benchmark::State& state) {
  const uint32_t width = 13;
  std::mt19937_64 random(9);
  std::vector<uint64_t> values(kValues);
  // 0x1FFF is 8191, the largest value that 13 bits hold. The range 1000 to 3000 thus matches 2,001
  // of 8,192 possible values, about a quarter of the rows.
  for (auto& value : values) value = random() & 0x1FFF;
  kerrix_common::VecWriter out;
  kerrix_bitpacker::BitPacker packer;
  for (const uint64_t value : values) packer.write(value, width, out);
  packer.close(out);
  const std::vector<uint8_t> data = std::move(out).take();
  const kerrix_bitpacker::BitUnpacker unpacker(width);
  std::vector<uint32_t> rows;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Rows start at 3, where the packed data begins at bit 3 * 13 = 39, in the middle of a byte,
    // so the scan does not start on a byte boundary.
    unpacker.get_ids_for_value_range(1000, 3000, 3, kValues, data, rows);
    benchmark::DoNotOptimize(rows.data());
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    rows.clear();
    // Starts at row 3 as well and includes both bounds, so it covers the same rows.
    for (uint32_t i = 3; i < kValues; ++i) {
      if (values[i] >= 1000 && values[i] <= 3000) rows.push_back(i);
    }
    benchmark::DoNotOptimize(rows.data());
  });
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kValues));
  state.counters["vs_reference"] = reference / ours;
}
BENCHMARK(BM_BitUnpackerRange);

}  // namespace

BENCHMARK_MAIN();
