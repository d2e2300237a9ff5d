// Embedding 2,000 code chunks with TextEmbedding against a bare ONNX Runtime session run
// on the same pre-tokenised batches, in the same process, with the benchmark-only model
// (a 6-layer, 384-wide BERT-shaped encoder with random weights). Reports chunks/s of both
// and the ratio full/bare: what tokenisation, padding, pooling and normalisation add.
//
//   build/bench/corvane_embed_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "corvane/hub_client.h"
#include "corvane/text_embedding.h"
#include "embed_pipeline.h"
#include "model_files.h"
#include "onnx_session.h"

namespace {

constexpr std::size_t kChunks = 2000;
constexpr std::size_t kGroup = 256;  // texts per call, as the embedding service sends them

const char* const kWords[] = {"config", "parse",  "file",    "path",   "buffer", "reader",  "writer",
                              "index",  "search", "query",   "token",  "vector", "result",  "error",
                              "value",  "handle", "request", "server", "client", "thread",  "cache",
                              "entry",  "node",   "tree",    "batch",  "model",  "embed",   "chunk",
                              "stream", "offset", "length",  "count",  "window", "session", "metadata"};

std::string identifier(std::mt19937& random, bool camel) {
  std::string name;
  const int parts = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < parts; ++i) {
    std::string word = kWords[random() % std::size(kWords)];
    if (i > 0) {
      if (camel) {
        word[0] = static_cast<char>(word[0] - 'a' + 'A');
      } else {
        name += '_';
      }
    }
    name += word;
  }
  return name;
}

// Deterministic function-sized chunks of Rust- and Python-like code, 3 to 16 lines.
std::vector<std::string> code_chunks() {
  std::mt19937 random(2024);
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < kChunks; ++i) {
    const bool rust = i % 2 == 0;
    std::string text = rust ? "pub fn " + identifier(random, false) + "(" + identifier(random, false) +
                                  ": &str) -> Result<" + identifier(random, true) + "> {\n"
                            : "def " + identifier(random, false) + "(self, " + identifier(random, false) + "):\n";
    const int lines = 2 + static_cast<int>(random() % 13);
    for (int l = 0; l < lines; ++l) {
      text += rust ? "    let " + identifier(random, false) + " = " + identifier(random, false) + "." +
                         identifier(random, false) + "(" + std::to_string(random() % 100) + ")?;\n"
                   : "    " + identifier(random, false) + " = self." + identifier(random, false) + "(" +
                         identifier(random, false) + ", " + std::to_string(random() % 100) + ")\n";
    }
    if (rust) text += "}\n";
    chunks.push_back(std::move(text));
  }
  return chunks;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_EmbedCodeChunks(benchmark::State& state) {
  const std::vector<std::string> chunks = code_chunks();
  corvane::TextInitOptions options;
  options.cache_dir = CORVANE_BENCH_MODEL_CACHE;
  options.show_download_progress = false;
  options.execution_providers = {corvane::ExecutionProvider::cpu()};
  setenv("HF_ENDPOINT", "http://127.0.0.1:1", 1);  // the model comes from the cache, never the network
  unsetenv("HF_HOME");
  const corvane::TextEmbedding model = corvane::TextEmbedding::try_new(options);

  // The same model, tokenizer and batches, driven by hand.
  const corvane::HubRepo repo =
      corvane::HubClient::build({.cache_dir = CORVANE_BENCH_MODEL_CACHE, .endpoint = "http://127.0.0.1:1"})
          .model("Xenova/all-MiniLM-L6-v2");
  const corvane::Tokenizer tokenizer = corvane::detail::fetch_tokenizer_files(repo, 512);
  const auto session = corvane::detail::OnnxSession::load(
      repo.get("onnx/model_quantized.onnx"), corvane::detail::online_processors(), options.execution_providers);
  std::vector<std::span<const std::string>> groups;
  for (std::size_t start = 0; start < chunks.size(); start += kGroup) {
    groups.emplace_back(chunks.data() + start, std::min(kGroup, chunks.size() - start));
  }
  std::vector<corvane::detail::ModelInputs> batches;
  std::size_t tokens = 0;
  const auto tokenize_start = std::chrono::steady_clock::now();
  for (const auto group : groups) {
    batches.push_back(corvane::detail::build_inputs(tokenizer.encode_batch(group, true)));
    tokens += batches.back().batch * batches.back().sequence;
  }
  const double tokenize_seconds = seconds_since(tokenize_start);

  // First runs allocate the sessions' memory; keep them out of the measurement.
  benchmark::DoNotOptimize(session.run(batches.front(), true));
  benchmark::DoNotOptimize(model.embed(groups.front()));

  // Bare and full runs alternate group by group, so that changes in machine load hit both.
  double full_seconds = 0, bare_seconds = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(session.run(batches[i], true));
      bare_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(model.embed(groups[i]));
      full_seconds += seconds_since(start);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["full_chunks_per_s"] = runs * kChunks / full_seconds;
  state.counters["bare_chunks_per_s"] = runs * kChunks / bare_seconds;
  state.counters["full_over_bare"] = full_seconds / bare_seconds;
  // Tokenising and padding alone, measured once, against one bare pass.
  state.counters["tokenize_over_bare"] = tokenize_seconds / (bare_seconds / runs);
  state.counters["padded_tokens"] = static_cast<double>(tokens);
}
BENCHMARK(BM_EmbedCodeChunks)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
