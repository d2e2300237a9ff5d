// Building and querying a term dictionary of 1,000,000 keys taken from real code (see
// code_identifiers.h; the trees come from $KERRIX_TERMDICT_BENCH_TREES). `keys` reports how
// many were found.
//
// The reference, measured in the same run over the same keys, is a sorted
// std::vector<std::string> with a parallel vector of TermInfos: built by copying, queried by
// binary search. `vs_reference` is our throughput over the reference's; `bytes_per_key` is
// the `.term` section's size per key, `reference_bytes_per_key` the vectors' (strings,
// their heap bytes and TermInfos), `key_bytes` the mean key length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "code_identifiers.h"
#include "kerrix/termdict/term_dictionary.h"
#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"

namespace {

using kerrix::TermInfo;

constexpr size_t kKeys = 1'000'000;

// Postings-like ranges, back to back: a few hundred bytes each, most terms in few documents.
std::vector<TermInfo> term_infos(size_t n) {
  std::mt19937_64 random(117);
  std::vector<TermInfo> infos(n);
  uint64_t postings = 0;
  uint64_t positions = 0;
  for (TermInfo& info : infos) {
    info.doc_freq = static_cast<uint32_t>(random() % 10 == 0 ? 1 + random() % 5000 : 1 + random() % 8);
    info.postings_range = {postings, postings + 3 + random() % 400};
    info.positions_range = {positions, positions + random() % 1200};
    postings = info.postings_range.end;
    positions = info.positions_range.end;
  }
  return infos;
}

struct Corpus {
  std::vector<std::string> keys = bench::code_identifiers(kKeys, "KERRIX_TERMDICT_BENCH_TREES");
  std::vector<TermInfo> infos = term_infos(keys.size());
};

const Corpus& corpus() {
  static const Corpus corpus;
  return corpus;
}

std::vector<uint8_t> build_section(const Corpus& corpus) {
  kerrix_common::VecWriter out;
  kerrix::TermDictionaryBuilder builder(out);
  for (size_t i = 0; i < corpus.keys.size(); ++i) {
    builder.insert_key(corpus.keys[i]);
    builder.insert_value(corpus.infos[i]);
  }
  std::move(builder).finish();
  return std::move(out).take();
}

double reference_bytes_per_key(const std::vector<std::string>& keys) {
  double bytes = 0;
  for (const std::string& key : keys) {
    bytes += sizeof(std::string) + sizeof(TermInfo) + (key.capacity() > 15 ? key.capacity() + 1 : 0);
  }
  return bytes / static_cast<double>(keys.size());
}

template <typename Body>
double seconds_for(int64_t iterations, Body&& body) {
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(benchmark::State& state, const Corpus& corpus, size_t section_len, double ours, double reference) {
  double key_bytes = 0;
  for (const std::string& key : corpus.keys) key_bytes += static_cast<double>(key.size());
  const auto keys = static_cast<double>(corpus.keys.size());
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(corpus.keys.size()));
  state.counters["keys"] = keys;
  state.counters["key_bytes"] = key_bytes / keys;
  state.counters["bytes_per_key"] = static_cast<double>(section_len) / keys;
  state.counters["reference_bytes_per_key"] = reference_bytes_per_key(corpus.keys);
  state.counters["vs_reference"] = reference / ours;
}

void BM_TermDictionaryBuild(benchmark::State& state) {
  const Corpus& data = corpus();
  size_t section_len = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const std::vector<uint8_t> section = build_section(data);
    section_len = section.size();
    benchmark::DoNotOptimize(section.data());
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    std::vector<std::string> sorted(data.keys.begin(), data.keys.end());
    std::vector<TermInfo> infos(data.infos.begin(), data.infos.end());
    benchmark::DoNotOptimize(sorted.data());
    benchmark::DoNotOptimize(infos.data());
  });
  report(state, data, section_len, ours, reference);
}
BENCHMARK(BM_TermDictionaryBuild)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every key once, in a random order: its ordinal, then its TermInfo.
void BM_TermDictionaryLookup(benchmark::State& state) {
  const Corpus& data = corpus();
  const std::vector<uint8_t> section = build_section(data);
  const kerrix::TermDictionary dictionary = kerrix::TermDictionary::open(kerrix_common::FileSlice::from_bytes(section));
  std::vector<std::string_view> queries(data.keys.begin(), data.keys.end());
  std::shuffle(queries.begin(), queries.end(), std::mt19937_64(7));

  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const std::string_view query : queries) sum += dictionary.get(query)->doc_freq;
    benchmark::DoNotOptimize(sum);
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double reference = seconds_for(state.iterations(), [&] {
    uint64_t sum = 0;
    for (const std::string_view query : queries) {
      const auto found = std::lower_bound(data.keys.begin(), data.keys.end(), query);
      sum += data.infos[static_cast<size_t>(found - data.keys.begin())].doc_freq;
    }
    benchmark::DoNotOptimize(sum);
  });
  report(state, data, section.size(), ours, reference);
}
BENCHMARK(BM_TermDictionaryLookup)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
