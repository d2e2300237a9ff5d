// Building and querying a term dictionary of 1,000,000 keys taken from real code: a fixed
// random sample of the distinct identifiers in the source files (C, C++, Python, Perl,
// JavaScript, Pascal) of the trees in $KERRIX_TERMDICT_BENCH_TREES (colon-separated; default
// /usr/include, /usr/lib/python3, /usr/lib/python3.11, /usr/share/perl, /usr/lib/node_modules
// and /usr/share/fpcsrc), topped up with their qualified names (`a::b`, `a.b`, `a->b`) when
// the identifiers are fewer, sorted. `keys` reports how many were found.
//
// The reference, measured in the same run over the same keys, is a sorted
// std::vector<std::string> with a parallel vector of TermInfos: built by copying, queried by
// binary search. `vs_reference` is our throughput over the reference's; `bytes_per_key` is
// the `.term` section's size per key, `reference_bytes_per_key` the vectors' (strings,
// their heap bytes and TermInfos), `key_bytes` the mean key length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kerrix/termdict/term_dictionary.h"
#include "kerrix/termdict/term_dictionary_builder.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/file_slice.h"

namespace {

using kerrix::TermInfo;

constexpr size_t kKeys = 1'000'000;
constexpr std::string_view kExtensions[] = {"",   ".h",  ".hh",  ".hpp", ".hxx", ".tcc", ".inc", ".inl", ".ipp", ".def",
                                            ".c", ".cc", ".cpp", ".py",  ".pl",  ".pm",  ".js",  ".ts",  ".pas", ".pp"};

bool is_identifier_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_identifier_char(char c) {
  return is_identifier_start(c) || (c >= '0' && c <= '9');
}

// Appends the identifiers of `text` to `identifiers`, and every two identifiers joined by
// "::", "." or "->" to `qualified`.
void scan(std::string_view text, std::unordered_set<std::string>& identifiers,
          std::unordered_set<std::string>& qualified) {
  size_t previous_start = 0;
  size_t previous_end = std::string_view::npos;  // none yet
  size_t i = 0;
  while (i < text.size()) {
    if (!is_identifier_start(text[i]) || (i > 0 && is_identifier_char(text[i - 1]))) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && is_identifier_char(text[i])) ++i;
    identifiers.emplace(text.substr(start, i - start));
    if (previous_end != std::string_view::npos) {
      const std::string_view between = text.substr(previous_end, start - previous_end);
      if (between == "::" || between == "." || between == "->") {
        qualified.emplace(text.substr(previous_start, i - previous_start));
      }
    }
    previous_start = start;
    previous_end = i;
  }
}

std::vector<std::string> sorted(std::unordered_set<std::string> keys) {
  std::vector<std::string> out;
  out.reserve(keys.size());
  while (!keys.empty()) out.push_back(std::move(keys.extract(keys.begin()).value()));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> code_keys() {
  const char* trees = std::getenv("KERRIX_TERMDICT_BENCH_TREES");
  const std::string list = trees != nullptr ? trees
                                            : "/usr/include:/usr/lib/python3:/usr/lib/python3.11:/usr/share/perl:"
                                              "/usr/lib/node_modules:/usr/share/fpcsrc";
  std::unordered_set<std::string> identifiers;
  std::unordered_set<std::string> qualified;
  size_t from = 0;
  while (from <= list.size()) {
    const size_t to = std::min(list.find(':', from), list.size());
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(list.substr(from, to - from), error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (error || !it->is_regular_file(error)) continue;
      const std::string extension = it->path().extension().string();
      if (std::find(std::begin(kExtensions), std::end(kExtensions), extension) == std::end(kExtensions)) continue;
      const uintmax_t size = it->file_size(error);
      if (error) continue;
      std::string text(size, '\0');
      std::ifstream(it->path(), std::ios::binary).read(text.data(), static_cast<std::streamsize>(size));
      if (text.find('\0') != std::string::npos) continue;  // not text
      scan(text, identifiers, qualified);
    }
    from = to + 1;
  }
  // Identifiers first, then qualified names (the two never share a key), each in a fixed
  // random order: sorted before the shuffle, so that the sample does not depend on hash order.
  std::mt19937_64 random(42);
  std::unordered_set<std::string> chosen;
  for (std::unordered_set<std::string>* keys : {&identifiers, &qualified}) {
    std::vector<std::string> part = sorted(std::move(*keys));
    std::shuffle(part.begin(), part.end(), random);
    for (size_t i = 0; chosen.size() < kKeys && i < part.size(); ++i) chosen.insert(std::move(part[i]));
  }
  return sorted(std::move(chosen));
}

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
  std::vector<std::string> keys = code_keys();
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
