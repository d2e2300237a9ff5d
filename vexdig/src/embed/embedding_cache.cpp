/*
 * Stores vectors by content hash in separately locked shards. A hash always selects the same shard
 * within a process, so find and insert for one key meet at the same lock.
 */
#include "embed/embedding_cache.h"

#include <functional>
#include <mutex>

namespace vexdig {

std::size_t EmbeddingCache::shard_of(std::string_view hash) {
  return std::hash<std::string_view>{}(hash) % kShards;
}

std::optional<std::vector<float>> EmbeddingCache::find(const std::string& hash) const {
  const Shard& shard = shards_[shard_of(hash)];
  const std::shared_lock lock(shard.lock);
  const auto found = shard.entries.find(hash);
  if (found == shard.entries.end()) return std::nullopt;
  // The copy is made before the lock is released, since a later insert may replace the stored
  // vector.
  return found->second;
}

void EmbeddingCache::insert(std::string hash, std::vector<float> embedding) {
  // The shard is chosen before hash is moved from below.
  Shard& shard = shards_[shard_of(hash)];
  const std::unique_lock lock(shard.lock);
  shard.entries.insert_or_assign(std::move(hash), std::move(embedding));
}

std::size_t EmbeddingCache::size() const {
  std::size_t total = 0;
  for (const Shard& shard : shards_) {
    const std::shared_lock lock(shard.lock);
    total += shard.entries.size();
  }
  return total;
}

}  // namespace vexdig
