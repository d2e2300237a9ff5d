// The embedding front end: one loaded model behind a lock, chunk embedding in progress
// batches of 32 through a content-hash cache, and query embedding.
//
//   EmbeddingService service = EmbeddingService::create(ModelType::default_model());
//   std::vector<EmbeddedChunk> embedded = service.embed_chunks(std::move(chunks));
//   std::vector<float> query = service.embed_query("parse the config file");
//
// Thread safety: every operation may be called from several threads at once. Model runs
// are serialised by the embedder lock (taken once per progress batch, so a query can slip
// in between the batches of a long call); the cache is sharded and no cache lock is held
// while the model runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "chunker/chunk.h"
#include "embed/embedded_chunk.h"
#include "embed/embedder.h"
#include "embed/embedding_cache.h"
#include "embed/model_type.h"

namespace vexdig {

struct CacheStats {
  std::size_t entries = 0;
  std::uint64_t hits = 0;    // over the service's lifetime
  std::uint64_t misses = 0;  // over the service's lifetime
};

class EmbeddingService {
 public:
  // Chunks per progress batch of `embed_chunks`.
  static constexpr std::size_t kBatchSize = 32;

  // Loads the model (Embedder::load). Unless QUIET_MODE is set, prints the model's long
  // name and dimensions before and "✅ Model loaded successfully!" after a successful load.
  // Throws vexdig::Error "Failed to initialize embedding model: ..." with nothing more
  // printed.
  [[nodiscard]] static EmbeddingService create(ModelType model_type);

  // A service over an embedder that is already loaded; prints nothing.
  explicit EmbeddingService(Embedder embedder);

  // One EmbeddedChunk per chunk: first the cache hits, then the newly embedded chunks, each
  // group in input order (the vector store numbers chunks in this order). Prints the cache,
  // batch and timing lines on standard output whatever QUIET_MODE says; nothing for an
  // empty list. All lookups come before any insertion, so two chunks of one call with the
  // same hash are both embedded. The misses reach the model in ascending order of their
  // token counts, so that each batch pads little; the batch lines count them in that
  // order. On a model failure the error is thrown at once and nothing
  // of the call reaches the cache (the hit and miss counters keep their increments).
  [[nodiscard]] std::vector<EmbeddedChunk> embed_chunks(std::vector<chunker::Chunk> chunks);

  // The vector of `text` exactly as given (no prefix, no trimming, no cache). vexdig::Error
  // "Failed to generate embeddings: ..." or "No embedding generated".
  [[nodiscard]] std::vector<float> embed_query(std::string_view text) const;

  // The loaded model's vector length, read under the embedder lock.
  [[nodiscard]] std::size_t dimensions() const;

  // The cache size and both counters; the three are not read at one instant.
  [[nodiscard]] CacheStats cache_stats() const;

  [[nodiscard]] ModelType model_type() const { return model_type_; }

 private:
  struct State {
    explicit State(Embedder loaded) : embedder(std::move(loaded)) {}
    mutable std::mutex embedder_lock;
    Embedder embedder;
    EmbeddingCache cache;
    std::atomic<std::uint64_t> cache_hits{0};
    std::atomic<std::uint64_t> cache_misses{0};
  };

  // Runs the model under the embedder lock.
  [[nodiscard]] std::vector<std::vector<float>> run_locked(std::span<const std::string> texts) const;

  std::unique_ptr<State> state_;
  ModelType model_type_;
};

}  // namespace vexdig
