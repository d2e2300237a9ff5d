// Building and reading a sorted string table of 1,000,000 keys taken from real code (see
// code_identifiers.h; the trees come from $KERRIX_SSTABLE_BENCH_TREES). `keys` reports how
// many were found.
//
// The reference, measured in the same run over the same keys, is a sorted
// std::vector<std::string>: built by copying, point lookups by binary search, range streams
// by a binary search for the start and a linear scan. `vs_reference` is our throughput over
// the reference's (above 1: faster); `bytes_per_key` is the table's size per key,
// `reference_bytes_per_key` the vector's (strings and their heap bytes), `key_bytes` the
// mean key length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "code_identifiers.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"
#include "kerrix_sstable/dictionary.h"
#include "kerrix_sstable/writer.h"

namespace {

using kerrix_sstable::EmptyValueWriter;
using kerrix_sstable::SSTableDictionary;
using kerrix_sstable::Streamer;

constexpr size_t kKeys = 1'000'000;
constexpr size_t kQueries = 20'000;
constexpr size_t kRangeLen = 1'000;
constexpr size_t kRanges = 500;

const std::vector<std::string>& corpus() {
  static const std::vector<std::string> keys = bench::code_identifiers(kKeys, "KERRIX_SSTABLE_BENCH_TREES");
  return keys;
}

std::vector<uint8_t> build_table(const std::vector<std::string>& keys) {
  kerrix_common::VecWriter out;
  kerrix_sstable::Writer<EmptyValueWriter> writer(out);
  for (const std::string& key : keys) writer.insert(key, {});
  std::move(writer).finish();
  return std::move(out).take();
}

// Keys to look up or start ranges at, in a fixed random order.
std::vector<std::string_view> sample(const std::vector<std::string>& keys, size_t n, size_t room) {
  std::mt19937_64 random(7);
  std::vector<std::string_view> out;
  for (size_t i = 0; i < n && keys.size() > room; ++i) out.emplace_back(keys[random() % (keys.size() - room)]);
  return out;
}

template <typename Body>
double seconds_for(int64_t iterations, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, size_t table_len, size_t items, double ours, double reference) {
  const std::vector<std::string>& keys = corpus();
  double key_bytes = 0;
  double reference_bytes = 0;
  for (const std::string& key : keys) {
    key_bytes += static_cast<double>(key.size());
    reference_bytes += sizeof(std::string) + (key.capacity() > 15 ? key.capacity() + 1 : 0);
  }
  const auto n = static_cast<double>(keys.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(items));
  state.counters["keys"] = n;
  state.counters["key_bytes"] = key_bytes / n;
  state.counters["bytes_per_key"] = static_cast<double>(table_len) / n;
  state.counters["reference_bytes_per_key"] = reference_bytes / n;
  state.counters["vs_reference"] = reference / ours;
}

void BM_SSTableBuild(benchmark::State& state) {
  const std::vector<std::string>& keys = corpus();
  size_t table_len = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::vector<uint8_t> table = build_table(keys);
    table_len = table.size();
    benchmark::DoNotOptimize(table.data());
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    std::vector<std::string> copy(keys.begin(), keys.end());
    benchmark::DoNotOptimize(copy.data());
  });
  report(state, table_len, keys.size(), ours, reference);
}
BENCHMARK(BM_SSTableBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// One key: a stream over [key, key], which reads the one block that can hold it.
void BM_SSTablePointLookup(benchmark::State& state) {
  const std::vector<std::string>& keys = corpus();
  const std::vector<uint8_t> bytes = build_table(keys);
  const SSTableDictionary table = SSTableDictionary::open(kerrix_common::FileSlice::from_bytes(bytes));
  const std::vector<std::string_view> queries = sample(keys, kQueries, 0);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string_view query : queries) {
      Streamer<kerrix_sstable::EmptyValueReader> stream = table.range().ge(query).le(query).into_stream();
      if (stream.advance()) sum += stream.term_ord();
    }
    benchmark::DoNotOptimize(sum);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    uint64_t sum = 0;
    for (const std::string_view query : queries) {
      const auto found = std::lower_bound(keys.begin(), keys.end(), query);
      if (found != keys.end() && *found == query) sum += static_cast<uint64_t>(found - keys.begin());
    }
    benchmark::DoNotOptimize(sum);
  });
  report(state, bytes.size(), queries.size(), ours, reference);
}
BENCHMARK(BM_SSTablePointLookup)->Unit(benchmark::kMillisecond)->Iterations(3);

// 1,000 consecutive keys from a key: a stream with that lower bound and a key limit.
void BM_SSTableRangeStream(benchmark::State& state) {
  const std::vector<std::string>& keys = corpus();
  const std::vector<uint8_t> bytes = build_table(keys);
  const SSTableDictionary table = SSTableDictionary::open(kerrix_common::FileSlice::from_bytes(bytes));
  const std::vector<std::string_view> starts = sample(keys, kRanges, kRangeLen);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    size_t bytes_seen = 0;
    for (const std::string_view from : starts) {
      Streamer<kerrix_sstable::EmptyValueReader> stream = table.range().ge(from).limit(kRangeLen).into_stream();
      for (size_t i = 0; i < kRangeLen && stream.advance(); ++i) bytes_seen += stream.key().size();
    }
    benchmark::DoNotOptimize(bytes_seen);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    size_t bytes_seen = 0;
    for (const std::string_view from : starts) {
      auto it = std::lower_bound(keys.begin(), keys.end(), from);
      for (size_t i = 0; i < kRangeLen && it != keys.end(); ++i, ++it) bytes_seen += it->size();
    }
    benchmark::DoNotOptimize(bytes_seen);
  });
  report(state, bytes.size(), starts.size() * kRangeLen, ours, reference);
}
BENCHMARK(BM_SSTableRangeStream)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
