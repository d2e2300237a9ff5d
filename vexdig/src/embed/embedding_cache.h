// The in-memory cache of an embedding service: content hash -> embedding, split into
// shards that each have their own reader/writer lock, so that concurrent callers rarely
// wait on each other. Entries are replaced, never removed; nothing is written to disk.
//
//   EmbeddingCache cache;
//   cache.insert(chunk.hash, vector);
//   std::optional<std::vector<float>> hit = cache.find(chunk.hash);  // a copy
//
// Thread safety: every operation may run from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vexdig {

class EmbeddingCache {
 public:
  // A copy of the vector stored under `hash`, taken under that shard's read lock.
  [[nodiscard]] std::optional<std::vector<float>> find(const std::string& hash) const;

  // Stores `embedding` under `hash` (shard write lock), replacing an earlier entry.
  void insert(std::string hash, std::vector<float> embedding);

  // The number of entries, counted shard by shard under each read lock (so not from one
  // instant while others insert).
  [[nodiscard]] std::size_t size() const;

 private:
  static constexpr std::size_t kShards = 16;

  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<std::string, std::vector<float>> entries;
  };

  [[nodiscard]] static std::size_t shard_of(std::string_view hash);

  std::array<Shard, kShards> shards_;
};

}  // namespace vexdig
