// Embedding 2,000 code chunks with the benchmark-only model (a 6-layer, 384-wide
// BERT-shaped encoder with random weights), in the same process:
//   - EmbedCodeChunks: TextEmbedding against a bare ONNX Runtime session run on the same
//     pre-tokenised batches; chunks/s of both and the ratio full/bare, what tokenisation,
//     padding, pooling and normalisation add;
//   - Spinning: a bare session whose intra-operator threads spin against one whose threads
//     block, on the same 160 chunks in groups of 32, first on an idle machine, then while one busy thread per
//     processor competes with them; the ratios of the blocking session's time over the
//     spinning one's, at rest and under load.
//
//   build/bench/corvane_embed_bench [--benchmark_repetitions=3]
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "corvane/hub_client.h"
#include "corvane/text_embedding.h"
#include "embed_pipeline.h"
#include "model_files.h"
#include "onnx_session.h"
#include "test_paths.h"

namespace {

constexpr std::size_t kChunks = 2000;
constexpr std::size_t kGroup = 256;  // texts per call, as the embedding service sends them
// The spinning comparison: the first chunks, in the groups of one progress batch of the
// embedding service.
constexpr std::size_t kSpinningChunks = 160;
constexpr std::size_t kSpinningGroup = 32;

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

corvane::TextInitOptions bench_model_options() {
  corvane::TextInitOptions options;
  options.cache_dir = CORVANE_BENCH_MODEL_CACHE;
  options.show_download_progress = false;
  options.execution_providers = {corvane::ExecutionProvider::cpu()};
  setenv("HF_ENDPOINT", "http://127.0.0.1:1", 1);  // the model comes from the cache, never the network
  unsetenv("HF_HOME");
  return options;
}

corvane::HubRepo bench_model_repo() {
  return corvane::HubClient::build({.cache_dir = CORVANE_BENCH_MODEL_CACHE, .endpoint = "http://127.0.0.1:1"})
      .model("Xenova/all-MiniLM-L6-v2");
}

corvane::detail::OnnxSession bench_session(const corvane::TextInitOptions& options,
                                           corvane::detail::Spinning spinning) {
  return corvane::detail::OnnxSession::load(bench_model_repo().get("onnx/model_quantized.onnx"),
                                            corvane::detail::online_processors(), options.execution_providers,
                                            spinning);
}

// The chunks in groups of `size`.
std::vector<std::span<const std::string>> groups_of(std::span<const std::string> chunks, std::size_t size) {
  std::vector<std::span<const std::string>> groups;
  for (std::size_t start = 0; start < chunks.size(); start += size) {
    groups.push_back(chunks.subspan(start, std::min(size, chunks.size() - start)));
  }
  return groups;
}

void BM_EmbedCodeChunks(benchmark::State& state) {
  const std::vector<std::string> chunks = code_chunks();
  const corvane::TextInitOptions options = bench_model_options();
  const corvane::TextEmbedding model = corvane::TextEmbedding::try_new(options);

  // The same model, tokenizer and batches, driven by hand.
  const corvane::Tokenizer tokenizer = corvane::detail::fetch_tokenizer_files(bench_model_repo(), 512);
  const auto session = bench_session(options, corvane::detail::Spinning::Off);
  const std::vector<std::span<const std::string>> groups = groups_of(chunks, kGroup);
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

// One busy thread per processor for the life of the object.
class CpuLoad {
 public:
  CpuLoad() {
    for (std::size_t i = 0; i < corvane::detail::online_processors(); ++i) {
      threads_.emplace_back([this] {
        volatile double sink = 1;
        while (!stop_.load(std::memory_order_relaxed)) {
          for (int k = 0; k < 10000; ++k) sink = sink * 1.0000001 + 1e-9;
        }
      });
    }
  }
  CpuLoad(const CpuLoad&) = delete;
  CpuLoad& operator=(const CpuLoad&) = delete;
  ~CpuLoad() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

void BM_Spinning(benchmark::State& state) {
  const std::vector<std::string> chunks = code_chunks();
  const corvane::TextInitOptions options = bench_model_options();
  const corvane::Tokenizer tokenizer = corvane::detail::fetch_tokenizer_files(bench_model_repo(), 512);
  std::vector<corvane::detail::ModelInputs> batches;
  for (const auto group : groups_of(std::span(chunks).first(kSpinningChunks), kSpinningGroup)) {
    batches.push_back(corvane::detail::build_inputs(tokenizer.encode_batch(group, true)));
  }
  const auto spinning = bench_session(options, corvane::detail::Spinning::On);
  const auto blocking = bench_session(options, corvane::detail::Spinning::Off);
  benchmark::DoNotOptimize(spinning.run(batches.front(), true));
  benchmark::DoNotOptimize(blocking.run(batches.front(), true));

  // Whole passes over the batches in the order spinning, blocking, blocking, spinning, so
  // that neither always follows the other (spinning threads keep spinning a while after
  // their run).
  auto pass = [&](const corvane::detail::OnnxSession& session) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& batch : batches) benchmark::DoNotOptimize(session.run(batch, true));
    return seconds_since(start);
  };
  double spin_rest = 0, block_rest = 0, spin_load = 0, block_load = 0;
  for (auto _ : state) {
    spin_rest += pass(spinning);
    block_rest += pass(blocking);
    block_rest += pass(blocking);
    spin_rest += pass(spinning);
    const CpuLoad load;
    spin_load += pass(spinning);
    block_load += pass(blocking);
    block_load += pass(blocking);
    spin_load += pass(spinning);
  }
  const double chunks_run = 2.0 * static_cast<double>(state.iterations()) * kSpinningChunks;
  state.counters["spin_rest_chunks_per_s"] = chunks_run / spin_rest;
  state.counters["block_rest_chunks_per_s"] = chunks_run / block_rest;
  state.counters["spin_load_chunks_per_s"] = chunks_run / spin_load;
  state.counters["block_load_chunks_per_s"] = chunks_run / block_load;
  state.counters["block_over_spin_rest"] = block_rest / spin_rest;
  state.counters["block_over_spin_load"] = block_load / spin_load;
}
BENCHMARK(BM_Spinning)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
