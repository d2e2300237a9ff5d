// Tokenizing 10,000 code chunks of about 100 lines with the fixture tokenizers (WordPiece,
// byte-level BPE, Unigram), as the embedding service does: a batch at a time, cut at 512
// tokens, padded to the longest. The reference measured in the same run is the least any
// tokenizer must do: split the same texts at white space and look every word up in a hash
// map; the counter "x_reference" is the tokenizer's time over the reference's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/tokenizer.h"
#include "test_paths.h"

namespace {

const std::filesystem::path kFixtures = CORVANE_TOKENIZER_FIXTURES;
constexpr std::size_t kChunks = 10'000;
constexpr std::size_t kLinesPerChunk = 100;
constexpr std::size_t kBatch = 256;

// Builds every text in memory before any clock starts. The list mixes keywords, operators, numbers
// and multi-byte UTF-8 words, so the tokenizers also leave their ASCII paths.
std::vector<std::string> code_chunks() {
  static const char* words[] = {
      "fn",     "let",    "mut",      "self",       "return",    "if",      "else",        "for",
      "while",  "match",  "impl",     "struct",     "pub",       "use",     "index",       "query",
      "result", "value",  "config",   "parse_file", "BufReader", "HashMap", "Vec<String>", "Option<usize>",
      "Ok(())", "Err(e)", "println!", "x",          "i",         "len",     "0",           "1",
      "42",     "3.14",   "//",       "TODO:",      "café",      "naïve",   "日本",        "->",
      "=>",     "==",     "&&",       "{",          "}",         "(",       ")",           ";",
      ",",      "."};
  // A fixed seed gives the same chunks on each run with the same standard library, so results of
  // separate runs can be compared.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(3, 10);
  std::vector<std::string> chunks(kChunks);
  for (auto& chunk : chunks) {
    for (std::size_t line = 0; line < kLinesPerChunk; ++line) {
      // The indent goes 0, 4, 8, 12 spaces and then starts again at 0.
      chunk.append(static_cast<std::size_t>(line % 4) * 4, ' ');
      for (int w = length(random); w > 0; --w) {
        chunk += words[pick(random)];
        chunk += ' ';
      }
      chunk += '\n';
    }
  }
  return chunks;
}

// Built on the first call and then shared by the benchmarks and the reference. That first call
// pays for the generation, so make it outside timed code.
const std::vector<std::string>& chunks() {
  static const std::vector<std::string> all = code_chunks();
  return all;
}

// Measured once, in a single pass, and kept, so all three tokenizers are divided by the same
// number. The clock starts before chunks() is called here; encode_chunks has already built the
// texts by then, otherwise their generation would count as reference time.
double reference_seconds() {
  static const double seconds = [] {
    std::unordered_map<std::string, uint32_t> vocab;
    const auto start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (const auto& chunk : chunks()) {
      std::size_t begin = 0;
      while (begin < chunk.size()) {
        std::size_t end = chunk.find_first_of(" \n", begin);
        if (end == std::string::npos) end = chunk.size();
        // Neighbouring separators give an empty word: an indent of four spaces takes four rounds
        // with end == begin, and none of them is looked up.
        if (end > begin) {
          // A new word gets the next free number, since vocab.size() is read before the insertion;
          // a known word keeps the number it has.
          auto [it, inserted] = vocab.try_emplace(chunk.substr(begin, end - begin), vocab.size());
          found += it->second;
        }
        begin = end + 1;
      }
    }
    // Using the sum keeps the compiler from dropping the lookups as dead work.
    benchmark::DoNotOptimize(found);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }();
  return seconds;
}

void encode_chunks(benchmark::State& state, const char* fixture) {
  auto tokenizer = corvane::Tokenizer::from_file(kFixtures / fixture / "tokenizer.json");
  tokenizer.set_truncation(corvane::TruncationParams{.max_length = 512});
  tokenizer.set_padding(corvane::PaddingParams{});
  const auto& texts = chunks();
  std::size_t bytes = 0;
  for (const auto& text : texts) bytes += text.size();
  std::size_t tokens = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // Reset on each pass, so the counter reports the tokens of one pass, while seconds adds up
    // over all passes and is divided by their number below.
    tokens = 0;
    for (std::size_t first = 0; first < texts.size(); first += kBatch) {
      // 10,000 texts make 39 batches of 256 and a last one of 16; without the minimum, subspan
      // would reach past the end.
      const std::size_t count = std::min(kBatch, texts.size() - first);
      auto batch = tokenizer.encode_batch(std::span(texts).subspan(first, count));
      for (const auto& encoding : batch) tokens += encoding.size();
      benchmark::DoNotOptimize(batch);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * texts.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["padded_tokens"] = static_cast<double>(tokens);
  // Mean time of one pass over the reference: 6 s in 2 passes against 0.5 s gives 6. The reference
  // runs here at the earliest, after the loop, so it is not part of the benchmark's time.
  state.counters["x_reference"] = seconds / static_cast<double>(state.iterations()) / reference_seconds();
}

}  // namespace

// Wall time decides the number of iterations, because CPU time of the main thread would miss work
// done on other threads.
BENCHMARK_CAPTURE(encode_chunks, wordpiece, "bert-uncased")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_chunks, byte_level_bpe, "roberta-bpe")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(encode_chunks, unigram, "xlmr-unigram")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
