/*
 * Turns chunks and queries into vectors with one shared model, and remembers chunk vectors by
 * content hash. embed_chunks splits its input into cache hits and misses, sorts the misses by
 * token count, runs them in batches and puts the vectors back in input order before filling the
 * cache. Queries skip the cache but use the same run_locked, so model runs from different threads
 * take turns. The mutex, embedder, cache and counters live together in the heap-allocated State.
 */
#include "embed/embedding_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "embed/embedding_text.h"

namespace vexdig {
namespace {

// Flushes after each line so that progress appears at once even when standard output is a pipe or
// a file and would be buffered.
template <typename... Args>
void print_line(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stdout, "{}\n", fmt::format(format, std::forward<Args>(args)...));
  std::fflush(stdout);
}

// Texts whose token counts are taken at once.
constexpr std::size_t kCountSlice = 256;

// The positions of `chunks` in ascending order of their texts' token counts, equal counts
// in input order, so that the texts of one batch are padded to about their own length.
// Input order when the embedder cannot count.
std::vector<std::size_t> embedding_order(const Embedder& embedder, const std::vector<chunker::Chunk>& chunks) {
  std::vector<std::size_t> order(chunks.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> counts;
  counts.reserve(chunks.size());
  std::vector<std::string> texts;
  // Working in slices keeps at most 256 built texts in memory at a time, however many chunks there
  // are.
  for (std::size_t first = 0; first < chunks.size(); first += kCountSlice) {
    texts.clear();
    for (std::size_t i = first; i < std::min(first + kCountSlice, chunks.size()); ++i) {
      texts.push_back(build_embedding_text(chunks[i]));
    }
    const std::optional<std::vector<std::size_t>> slice = embedder.token_counts(texts);
    // One slice without counts drops the sorting altogether; order still holds the input positions
    // here.
    if (!slice) return order;
    counts.insert(counts.end(), slice->begin(), slice->end());
  }
  // Sorts positions, not chunks: counts of 40, 10 and 40 give the order 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return counts[a] < counts[b]; });
  return order;
}

}  // namespace

EmbeddingService EmbeddingService::create(ModelType model_type) {
  // Read once, so that the lines before and after loading agree even if the flag changes
  // meanwhile.
  const bool quiet = QUIET_MODE.load();
  if (!quiet) {
    print_line("📦 Loading embedding model: {}", model_type.name());
    print_line("   Dimensions: {}", model_type.dimensions());
  }
  EmbeddingService service(Embedder::load(model_type));
  if (!quiet) print_line("✅ Model loaded successfully!");
  return service;
}

// The mutex and atomics cannot be moved, so keeping them behind a unique_ptr is what lets create
// return a service by value. model_type_ is read from state_ and must stay declared after it.
EmbeddingService::EmbeddingService(Embedder embedder)
    : state_(std::make_unique<State>(std::move(embedder))), model_type_(state_->embedder.model_type()) {}

std::vector<std::vector<float>> EmbeddingService::run_locked(std::span<const std::string> texts) const {
  const std::lock_guard lock(state_->embedder_lock);
  return state_->embedder.embed_batch(texts);
}

std::vector<EmbeddedChunk> EmbeddingService::embed_chunks(std::vector<chunker::Chunk> chunks) {
  if (chunks.empty()) return {};
  State& s = *state_;
  print_line("🔍 Checking cache for {} chunks...", chunks.size());

  std::vector<EmbeddedChunk> results;
  results.reserve(chunks.size());
  std::vector<chunker::Chunk> to_embed;
  for (chunker::Chunk& chunk : chunks) {
    // The hash is read before the chunk is moved into either list. A hit yields a private copy of
    // the vector, which can be moved on without touching the cache.
    if (std::optional<std::vector<float>> cached = s.cache.find(chunk.hash)) {
      s.cache_hits.fetch_add(1, std::memory_order_relaxed);
      results.push_back(EmbeddedChunk{std::move(chunk), std::move(*cached)});
    } else {
      s.cache_misses.fetch_add(1, std::memory_order_relaxed);
      to_embed.push_back(std::move(chunk));
    }
  }
  print_line("   ✅ Found {} in cache, embedding {} new chunks", results.size(), to_embed.size());

  if (!to_embed.empty()) {
    const std::size_t total = to_embed.size();
    print_line("📊 Embedding {} chunks (batch size: {})...", total, kBatchSize);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::size_t> order = embedding_order(s.embedder, to_embed);
    // Rounds up so that a partial batch is counted: 70 chunks give 101 / 32 = 3 batches, the last
    // one covering chunks 65-70.
    const std::size_t batches = (total + kBatchSize - 1) / kBatchSize;
    std::vector<std::vector<float>> vectors(total);  // by input position
    std::vector<std::string> texts;
    for (std::size_t batch = 0; batch < batches; ++batch) {
      const std::size_t first = batch * kBatchSize;
      const std::size_t last = std::min(first + kBatchSize, total);
      print_line("   Batch {}/{}: chunks {}-{}", batch + 1, batches, first + 1, last);
      texts.clear();
      for (std::size_t i = first; i < last; ++i) texts.push_back(build_embedding_text(to_embed[order[i]]));
      // The lock is held for this whole batch, which embed_batch may split further: a
      // VEXDIG_BATCH_SIZE of 8 turns 32 texts into four model runs.
      std::vector<std::vector<float>> batch_vectors = run_locked(texts);
      // Undoes the sorting: if order starts with 1, 0, the first vector of the batch goes to
      // position 1, where its chunk stands in to_embed.
      for (std::size_t i = first; i < last; ++i) vectors[order[i]] = std::move(batch_vectors[i - first]);
    }
    std::vector<EmbeddedChunk> embedded;
    embedded.reserve(total);
    for (std::size_t i = 0; i < total; ++i)
      embedded.push_back(EmbeddedChunk{std::move(to_embed[i]), std::move(vectors[i])});
    const auto elapsed = std::chrono::duration<float>(std::chrono::steady_clock::now() - started).count();
    print_line("✅ Embedded {} chunks in {:.2f}s ({:.1f} chunks/sec)", total, elapsed,
               static_cast<float>(total) / elapsed);

    // Runs only after all batches have succeeded, and must come before the move below, which
    // empties the items. The cache receives copies.
    for (const EmbeddedChunk& item : embedded) s.cache.insert(item.chunk.hash, item.embedding);
    std::move(embedded.begin(), embedded.end(), std::back_inserter(results));
  }

  // The counters cover earlier calls and other threads too, so the rate is not that of this call
  // alone: 30 hits and 10 misses in total print 75.0%. Relaxed order is enough because no other
  // data depends on them.
  const std::uint64_t hits = s.cache_hits.load(std::memory_order_relaxed);
  const std::uint64_t misses = s.cache_misses.load(std::memory_order_relaxed);
  const float percent =
      hits + misses == 0 ? 0.0f : static_cast<float>(hits) / static_cast<float>(hits + misses) * 100.0f;
  print_line("📊 Cache stats: {} entries, {:.1f}% hit rate", s.cache.size(), percent);
  return results;
}

std::vector<float> EmbeddingService::embed_query(std::string_view text) const {
  // The model takes std::string objects, so the view is copied into one that outlives the run and
  // is passed as a span of length 1.
  const std::string query(text);
  std::vector<std::vector<float>> vectors = run_locked(std::span<const std::string>(&query, 1));
  if (vectors.empty()) throw Error("No embedding generated");
  return std::move(vectors.front());
}

std::size_t EmbeddingService::dimensions() const {
  const std::lock_guard lock(state_->embedder_lock);
  return state_->embedder.model_type().dimensions();
}

CacheStats EmbeddingService::cache_stats() const {
  return CacheStats{state_->cache.size(), state_->cache_hits.load(std::memory_order_relaxed),
                    state_->cache_misses.load(std::memory_order_relaxed)};
}

}  // namespace vexdig
