// A bounded, thread-safe cache from words to their token ids, for models whose per-word
// work is costly. Lock-sharded; once a shard is full it keeps what it has.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "model.h"

namespace corvane::tokenization {

class WordCache {
 public:
  static constexpr std::size_t kMaxWordBytes = 256;

  [[nodiscard]] bool lookup(std::string_view word, std::vector<uint32_t>& ids) const {
    Shard& shard = shard_of(word);
    std::lock_guard lock(shard.mutex);
    auto it = shard.words.find(word);
    if (it == shard.words.end()) return false;
    ids.insert(ids.end(), it->second.begin(), it->second.end());
    return true;
  }

  void store(std::string_view word, std::span<const uint32_t> ids) const {
    if (word.size() > kMaxWordBytes) return;
    Shard& shard = shard_of(word);
    std::lock_guard lock(shard.mutex);
    if (shard.words.size() >= kShardCapacity) return;
    shard.words.try_emplace(std::string(word), ids.begin(), ids.end());
  }

 private:
  static constexpr std::size_t kShards = 16;
  static constexpr std::size_t kShardCapacity = 4096;
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, std::vector<uint32_t>, TextHash, std::equal_to<>> words;
  };
  Shard& shard_of(std::string_view word) const { return shards_[TextHash{}(word) % kShards]; }

  mutable std::array<Shard, kShards> shards_;
};

}  // namespace corvane::tokenization
