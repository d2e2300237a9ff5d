// Query grammar speed. The reference, measured in the same run over the same text, is
// splitting the text at blanks into owned words: the least any reader of the language
// does. The counter "vs_split" is parse time over split time; it stays flat as texts grow
// when reading is linear.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "kerrix_query_grammar/query_grammar.h"

namespace {

using kerrix_query_grammar::parse_query;

std::string repeated(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

std::vector<std::string> split_at_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
      if (i > start) words.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

template <typename Body>
double seconds_per_run(Body&& body, int runs) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

void run(benchmark::State& state, const std::string& text) {
  const auto parse = [&] { benchmark::DoNotOptimize(parse_query(text)); };
  const auto split = [&] { benchmark::DoNotOptimize(split_at_blanks(text)); };
  const int runs = std::max(1, static_cast<int>(200'000 / (text.size() + 1)));
  const double split_seconds = seconds_per_run(split, runs);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) parse();
  const double parse_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["vs_split"] = parse_seconds / split_seconds;
}

void BM_TypicalQuery(benchmark::State& state) {
  run(state, "why does the retry limit stop at 3");
}

void BM_RichQuery(benchmark::State& state) {
  run(state,
      "title:(retry +limit -'old api') AND path:src OR year:[2000 TO 2010} \"back off\"~2 kind: IN [fn method] "
      "score:>=0.5 -deprecated^2");
}

// Nested parentheses around a term: depth given by the argument.
void BM_NestedGroups(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  run(state, repeated("(a ", depth) + "b" + repeated(")", depth));
}

// A flat run of words: count given by the argument.
void BM_ManyWords(benchmark::State& state) {
  run(state, repeated("word ", static_cast<std::size_t>(state.range(0))));
}

// NOT chains whose every level falls back to reading a term group that never closes.
void BM_FailingNotChain(benchmark::State& state) {
  run(state, repeated("NOT\t", 200) + "x:(" + repeated("a ", static_cast<std::size_t>(state.range(0))));
}

BENCHMARK(BM_TypicalQuery);
BENCHMARK(BM_RichQuery);
BENCHMARK(BM_NestedGroups)->Arg(10)->Arg(40)->Arg(256);
BENCHMARK(BM_ManyWords)->Arg(100)->Arg(10'000)->Arg(100'000);
BENCHMARK(BM_FailingNotChain)->Arg(100)->Arg(10'000);

}  // namespace

BENCHMARK_MAIN();
