// The embedding service against the package it drives, in the same process, with the
// benchmark-only model (a 6-layer, 384-wide BERT-shaped encoder with random weights):
//   - new chunks: EmbeddingService::embed_chunks on 400 code chunks, 32 per call, against
//     TextEmbedding::embed on the same embedding texts in the same groups, alternating, so
//     the ratio is what the service adds (embedding texts, locking, cache, progress lines);
//   - cached chunks: embed_chunks on 20,000 chunks that are all in the cache against a
//     plain std::unordered_map lookup with the same copies, so the ratio is what the
//     sharded, locked cache costs.
//   - length order: embed_chunks on 320 and on 1,280 chunks of 3 to 32 lines against the
//     package on the same embedding texts in groups of 32 in input order (what the service
//     sent before it ordered texts by token count); the time ratio, the tokens each sends
//     (a batch is padded to its longest text) over the real tokens, and the largest
//     difference between their vectors.
// The service's progress lines go to /dev/null while it runs.
//
//   build/bench/embedding_service_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "chunker/chunk.h"
#include "corvane/text_embedding.h"
#include "embed/embedding_service.h"
#include "embed/embedding_text.h"
#include "test_paths.h"

namespace {

using vexdig::EmbeddedChunk;
using vexdig::chunker::Chunk;

const char* const kWords[] = {"config", "parse",  "file",    "path",   "buffer", "reader",  "writer",
                              "index",  "search", "query",   "token",  "vector", "result",  "error",
                              "value",  "handle", "request", "server", "client", "thread",  "cache",
                              "entry",  "node",   "tree",    "batch",  "model",  "embed",   "chunk",
                              "stream", "offset", "length",  "count",  "window", "session", "metadata"};

std::string identifier(std::mt19937& random) {
  std::string name = kWords[random() % std::size(kWords)];
  for (int i = static_cast<int>(random() % 3); i > 0; --i)
    name += std::string("_") + kWords[random() % std::size(kWords)];
  return name;
}

// Deterministic function chunks of Rust-like code with context and signature, 3 to
// `max_body_lines` + 2 lines.
std::vector<Chunk> code_chunks(std::size_t count, int max_body_lines = 12) {
  std::mt19937 random(7);
  std::vector<Chunk> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    Chunk chunk;
    const std::string name = identifier(random);
    chunk.signature = "pub fn " + name + "(input: &str) -> Result<Value>";
    chunk.context = {"File: src/" + identifier(random) + ".rs", "Function: " + name};
    chunk.docstring = "/// Reads the " + identifier(random) + " and returns its " + identifier(random) + ".";
    chunk.content = *chunk.signature + " {\n";
    for (int l = 2 + static_cast<int>(random() % static_cast<unsigned>(max_body_lines)); l > 0; --l) {
      chunk.content +=
          "    let " + identifier(random) + " = " + identifier(random) + "(" + std::to_string(random() % 100) + ")?;\n";
    }
    chunk.content += "}";
    chunk.content += "\n// " + std::to_string(i);  // every chunk distinct
    chunk.hash = vexdig::chunker::content_hash(chunk.content);
    chunk.path = "src/lib.rs";
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Standard output goes to /dev/null for the life of the object.
class SilencedStdout {
 public:
  SilencedStdout() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~SilencedStdout() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  SilencedStdout(const SilencedStdout&) = delete;
  SilencedStdout& operator=(const SilencedStdout&) = delete;

 private:
  int saved_ = -1;
};

void use_bench_model_cache() {
  setenv("CORVANE_CACHE_DIR", CORVANE_BENCH_MODEL_CACHE, 1);
  setenv("HF_ENDPOINT", "http://127.0.0.1:1", 1);  // the model comes from the cache, never the network
  unsetenv("HF_HOME");
  unsetenv("VEXDIG_BATCH_SIZE");
}

void BM_NewChunks(benchmark::State& state) {
  constexpr std::size_t kChunks = 400;
  use_bench_model_cache();
  const std::vector<Chunk> chunks = code_chunks(kChunks);
  corvane::TextInitOptions options;
  options.show_download_progress = false;
  options.execution_providers = {corvane::ExecutionProvider::cpu()};
  const corvane::TextEmbedding package = corvane::TextEmbedding::try_new(options);
  const vexdig::Embedder embedder = vexdig::Embedder::load(vexdig::ModelType::AllMiniLML6V2Q);
  std::vector<std::string> texts;
  for (const Chunk& chunk : chunks) texts.push_back(vexdig::build_embedding_text(chunk));

  // First runs allocate the sessions' memory; keep them out of the measurement.
  benchmark::DoNotOptimize(package.embed(std::span(texts).first(32)));
  benchmark::DoNotOptimize(embedder.embed_batch(std::span(texts).first(32)));

  // Service and package alternate batch by batch, so that changes in machine load hit both.
  constexpr std::size_t kBatch = vexdig::EmbeddingService::kBatchSize;
  double service_seconds = 0, package_seconds = 0;
  for (auto _ : state) {
    vexdig::EmbeddingService service(embedder);
    for (std::size_t first = 0; first < chunks.size(); first += kBatch) {
      const std::size_t count = std::min(kBatch, chunks.size() - first);
      std::vector<Chunk> batch(chunks.begin() + static_cast<std::ptrdiff_t>(first),
                               chunks.begin() + static_cast<std::ptrdiff_t>(first + count));
      auto start = std::chrono::steady_clock::now();
      {
        const SilencedStdout silenced;
        benchmark::DoNotOptimize(service.embed_chunks(std::move(batch)));
      }
      service_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(package.embed(std::span(texts).subspan(first, count)));
      package_seconds += seconds_since(start);
    }
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["service_chunks_per_s"] = runs * kChunks / service_seconds;
  state.counters["package_chunks_per_s"] = runs * kChunks / package_seconds;
  state.counters["service_over_package"] = service_seconds / package_seconds;
}
BENCHMARK(BM_NewChunks)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void BM_CachedChunks(benchmark::State& state) {
  constexpr std::size_t kChunks = 20000;
  constexpr std::size_t kDimensions = 384;
  const std::vector<Chunk> chunks = code_chunks(kChunks);
  std::mt19937 random(11);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::unordered_map<std::string, std::vector<float>> reference;
  for (const Chunk& chunk : chunks) {
    std::vector<float> vector(kDimensions);
    for (float& value : vector) value = uniform(random);
    reference.emplace(chunk.hash, std::move(vector));
  }
  // The model serves the first call from the reference vectors; later calls are all hits.
  vexdig::EmbeddingService service(vexdig::Embedder(
      [&](std::span<const std::string> texts) {
        return std::vector<std::vector<float>>(texts.size(), std::vector<float>(kDimensions, 0.5f));
      },
      vexdig::ModelType::AllMiniLML6V2Q));
  {
    const SilencedStdout silenced;
    benchmark::DoNotOptimize(service.embed_chunks(chunks));
  }

  double service_seconds = 0, reference_seconds = 0;
  for (auto _ : state) {
    std::vector<Chunk> input = chunks;  // both sides start from their own copy of the chunks
    auto start = std::chrono::steady_clock::now();
    {
      const SilencedStdout silenced;
      benchmark::DoNotOptimize(service.embed_chunks(std::move(input)));
    }
    service_seconds += seconds_since(start);

    input = chunks;
    start = std::chrono::steady_clock::now();
    std::vector<EmbeddedChunk> found;
    for (Chunk& chunk : input) {
      const auto hit = reference.find(chunk.hash);
      found.push_back(EmbeddedChunk{std::move(chunk), hit->second});
    }
    benchmark::DoNotOptimize(found);
    reference_seconds += seconds_since(start);
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["service_chunks_per_s"] = runs * kChunks / service_seconds;
  state.counters["map_chunks_per_s"] = runs * kChunks / reference_seconds;
  state.counters["service_over_map"] = service_seconds / reference_seconds;
}
BENCHMARK(BM_CachedChunks)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// Tokens a model is sent for `groups` of texts, each padded to its longest, and the real ones.
struct TokensSent {
  std::size_t sent = 0;
  std::size_t real = 0;
};

TokensSent tokens_sent(const corvane::TextEmbedding& package, const std::vector<std::vector<std::string>>& groups) {
  TokensSent tokens;
  for (const auto& group : groups) {
    const std::vector<std::size_t> counts = package.token_counts(group);
    tokens.sent += group.size() * *std::max_element(counts.begin(), counts.end());
    for (std::size_t count : counts) tokens.real += count;
  }
  return tokens;
}

void BM_LengthOrder(benchmark::State& state) {
  const auto chunk_count = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kBatch = vexdig::EmbeddingService::kBatchSize;
  use_bench_model_cache();
  const std::vector<Chunk> chunks = code_chunks(chunk_count, 30);
  corvane::TextInitOptions options;
  options.show_download_progress = false;
  options.execution_providers = {corvane::ExecutionProvider::cpu()};
  const auto package = std::make_shared<const corvane::TextEmbedding>(corvane::TextEmbedding::try_new(options));
  std::vector<std::vector<std::string>> service_groups;  // the texts of every model call of the service
  const vexdig::Embedder embedder(
      [&](std::span<const std::string> texts) {
        service_groups.emplace_back(texts.begin(), texts.end());
        return package->embed(texts);
      },
      vexdig::ModelType::AllMiniLML6V2Q,
      [&](std::span<const std::string> texts) { return package->token_counts(texts); });
  std::vector<std::vector<std::string>> file_order_groups;
  for (std::size_t first = 0; first < chunks.size(); first += kBatch) {
    file_order_groups.emplace_back();
    for (std::size_t i = first; i < std::min(first + kBatch, chunks.size()); ++i) {
      file_order_groups.back().push_back(vexdig::build_embedding_text(chunks[i]));
    }
  }
  benchmark::DoNotOptimize(package->embed(file_order_groups.front()));

  double service_seconds = 0, file_order_seconds = 0;
  float largest_difference = 0;
  for (auto _ : state) {
    service_groups.clear();
    vexdig::EmbeddingService service(embedder);
    std::vector<EmbeddedChunk> embedded;
    auto start = std::chrono::steady_clock::now();
    {
      const SilencedStdout silenced;
      embedded = service.embed_chunks(chunks);
    }
    service_seconds += seconds_since(start);

    start = std::chrono::steady_clock::now();
    std::vector<std::vector<float>> vectors;
    for (const auto& group : file_order_groups) {
      for (auto& vector : package->embed(group)) vectors.push_back(std::move(vector));
    }
    file_order_seconds += seconds_since(start);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
      for (std::size_t d = 0; d < vectors[i].size(); ++d) {
        largest_difference = std::max(largest_difference, std::abs(vectors[i][d] - embedded[i].embedding[d]));
      }
    }
  }
  const TokensSent service_tokens = tokens_sent(*package, service_groups);
  const TokensSent file_order_tokens = tokens_sent(*package, file_order_groups);
  state.counters["service_over_file_order"] = service_seconds / file_order_seconds;
  state.counters["service_sent_over_real"] =
      static_cast<double>(service_tokens.sent) / static_cast<double>(service_tokens.real);
  state.counters["file_order_sent_over_real"] =
      static_cast<double>(file_order_tokens.sent) / static_cast<double>(file_order_tokens.real);
  state.counters["largest_vector_difference"] = largest_difference;
}
BENCHMARK(BM_LengthOrder)
    ->ArgName("chunks")
    ->Arg(320)
    ->Arg(1280)
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
