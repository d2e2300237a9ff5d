// Reads of 10,000,000 stored column values per codec: get_val, get_batch and
// row_ids_in_value_range. Each benchmark also times the same reads (the same filter) over a
// plain std::vector<uint64_t> in the same run and reports `vs_reference` = our throughput /
// the vector's, and `bytes_per_value` of the stored column.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "kerrix_columnar/column_values/u64_column_values.h"
#include "kerrix_common/byte_writer.h"

namespace {

using namespace kerrix_columnar;

// Stays within uint32_t, the type of the row ids and random indexes below.
constexpr uint32_t kValues = 10'000'000;
constexpr size_t kBatch = 4'096;

// Timestamps-like values: a rising line with noise, which every codec can store.
const std::vector<uint64_t>& values() {
  static const std::vector<uint64_t> all = [] {
    std::mt19937_64 random(42);
    std::vector<uint64_t> v(kValues);
    // The noise of 0 to 999 is wider than the step of 25, so neighbouring values can fall as well
    // as rise and the column is not sorted. Across 40 rows the line gains 1,000, more than the
    // noise can take back.
    for (uint32_t i = 0; i < kValues; ++i) v[i] = 1'600'000'000'000 + 25ull * i + random() % 1'000;
    return v;
  }();
  return all;
}

// An opened column together with its stored size, averaged over all values.
struct Stored {
  std::shared_ptr<const ColumnValues<uint64_t>> column;
  double bytes_per_value;
};

Stored stored(CodecType codec) {
  kerrix_common::VecWriter out;
  // The list of codecs holds just the one under test, so the writer has no other to pick.
  write_u64_codes(SpanIterable<uint64_t>(values()), std::vector{codec}, out);
  // The size has to be read before `take` moves the bytes out of the writer below.
  const double size = static_cast<double>(out.bytes().size());
  return {open_u64_column_values<uint64_t>(kerrix_common::OwnedBytes(std::move(out).take())), size / kValues};
}

// Drawn once from a fixed seed, so every codec and both sides read the same rows. The indexes are
// unsorted and may repeat.
const std::vector<uint32_t>& random_indexes() {
  static const std::vector<uint32_t> all = [] {
    std::mt19937 random(7);
    std::vector<uint32_t> v(kBatch);
    for (auto& i : v) i = random() % kValues;
    return v;
  }();
  return all;
}

// Drops whatever `body` returns, so the body itself must keep its result alive with DoNotOptimize,
// or the compiler could remove the work.
template <typename Body>
double seconds_for(int64_t iterations, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times `ours` in the benchmark loop and then `reference` for the same number of iterations
// outside it, so the library's own reported time covers `ours` alone.
template <typename Ours, typename Reference>
void compare(benchmark::State& state, double bytes_per_value, int64_t items, Ours&& ours, Reference&& reference) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) ours();
  const double ours_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference_seconds = seconds_for(state.iterations(), reference);
  state.SetItemsProcessed(state.iterations() * items);
  // Equal work on both sides makes the throughput ratio the inverse of the times: 4 s for ours
  // against 2 s for the vector gives 0.5.
  state.counters["vs_reference"] = reference_seconds / ours_seconds;
  state.counters["bytes_per_value"] = bytes_per_value;
}

void BM_GetVal(benchmark::State& state) {
  const Stored column = stored(static_cast<CodecType>(state.range(0)));
  const auto& plain = values();
  const auto& indexes = random_indexes();
  compare(
      state, column.bytes_per_value, kBatch,
      [&] {
        uint64_t sum = 0;
        // Summing makes every read count towards a result, so none can be left out.
        for (uint32_t i : indexes) sum += column.column->get_val(i);
        benchmark::DoNotOptimize(sum);
      },
      [&] {
        uint64_t sum = 0;
        for (uint32_t i : indexes) sum += plain[i];
        benchmark::DoNotOptimize(sum);
      });
}

void BM_GetBatch(benchmark::State& state) {
  const Stored column = stored(static_cast<CodecType>(state.range(0)));
  const auto& plain = values();
  const auto& indexes = random_indexes();
  // Sized once and shared by both sides, so neither allocates while timed.
  std::vector<uint64_t> output(kBatch);
  compare(
      state, column.bytes_per_value, kBatch,
      [&] {
        column.column->get_batch(indexes, output);
        benchmark::DoNotOptimize(output.data());
      },
      [&] {
        for (size_t k = 0; k < kBatch; ++k) output[k] = plain[indexes[k]];
        benchmark::DoNotOptimize(output.data());
      });
}

void BM_RowIdsInValueRange(benchmark::State& state) {
  const Stored column = stored(static_cast<CodecType>(state.range(0)));
  const auto& plain = values();
  // About a tenth of the rows, spread over the middle of the column.
  const uint64_t lower = plain[kValues / 2];
  // The bounds come from rows 5,000,000 and 6,000,000, whose line values lie 25,000,000 apart. The
  // noise is below 1,000, so `lower` stays under `upper`, and it only decides which rows close to
  // either end match.
  const uint64_t upper = plain[kValues / 2 + kValues / 10];
  std::vector<uint32_t> hits;
  // Room for every row keeps the vector from growing inside a timed pass; clearing it later keeps
  // that capacity.
  hits.reserve(kValues);
  // The items are the rows examined, not the rows found, so the throughput is per stored value.
  compare(
      state, column.bytes_per_value, kValues,
      [&] {
        hits.clear();
        column.column->row_ids_in_value_range(lower, upper, {0, kValues}, hits);
        benchmark::DoNotOptimize(hits.data());
      },
      [&] {
        hits.clear();
        for (uint32_t i = 0; i < kValues; ++i) {
          // Both bounds are inclusive.
          if (lower <= plain[i] && plain[i] <= upper) hits.push_back(i);
        }
        benchmark::DoNotOptimize(hits.data());
      });
}

// The argument is the codec's number, which each benchmark casts to CodecType; a change to that
// enum's values changes what these cases measure.
void codecs(benchmark::internal::Benchmark* b) {
  b->ArgName("codec")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_GetVal)->Apply(codecs);
BENCHMARK(BM_GetBatch)->Apply(codecs);
BENCHMARK(BM_RowIdsInValueRange)->Apply(codecs);

}  // namespace

BENCHMARK_MAIN();
