// Open-addressing hash tables whose entries live in a MemoryArena: the indexing term table
// and the column writer's dictionaries. An entry is stored once as u16 key length, key
// bytes and a fixed-size value record; entries never move, growth rewrites only the 8-byte
// slots. Keys longer than 65,535 bytes are stored, hashed and compared as their first
// 65,535 bytes.
//
//   ArenaHashMap map;
//   map.mutate_or_create<uint32_t>(key, [](std::optional<uint32_t> old) { return old.value_or(0) + 1; });
//
// `SharedArenaHashMap` takes the arena on every call (several tables may share one);
// `ArenaHashMap` owns its arena. Values are trivially copyable records, read and written
// unaligned. Thread safety: none; a table belongs to one indexing thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kerrix_stacker/memory_arena.h"
#include "kerrix_stacker/murmurhash2.h"

namespace kerrix_stacker {

inline constexpr size_t kMaxKeyLen = 65'535;

class SharedArenaHashMap {
 public:
  // 4 empty slots.
  SharedArenaHashMap() : SharedArenaHashMap(4) {}
  // The largest power of two not above n slots; n = 0 is fatal.
  [[nodiscard]] static SharedArenaHashMap with_capacity(size_t n);

  // Looks the key up; `update` receives its value (nullopt for a new key) and returns the
  // value to store. Grows the table first when it is half full. Returns the value's address.
  template <typename V, typename Update>
  Addr mutate_or_create(std::span<const uint8_t> key, MemoryArena& arena, Update&& update);

  // The value's address, or nullopt.
  [[nodiscard]] std::optional<Addr> get_value_addr(std::span<const uint8_t> key, const MemoryArena& arena) const;
  template <typename V>
  [[nodiscard]] std::optional<V> get(std::span<const uint8_t> key, const MemoryArena& arena) const {
    if (auto addr = get_value_addr(key, arena)) return arena.read<V>(*addr);
    return std::nullopt;
  }

  // Calls visit(key bytes, value address) for every entry in slot order.
  template <typename Visit>
  void for_each(const MemoryArena& arena, Visit&& visit) const;

  [[nodiscard]] size_t len() const { return len_; }
  [[nodiscard]] bool is_empty() const { return len_ == 0; }
  [[nodiscard]] size_t capacity() const { return table_.size(); }
  // Slots × 8 bytes, all written when the table is made or grows.
  [[nodiscard]] size_t mem_usage() const { return table_.size() * sizeof(Slot); }

 private:
  struct Slot {
    Addr addr = kNullAddr;
    uint32_t hash = 0;
  };
  static_assert(sizeof(Slot) == 8);

  explicit SharedArenaHashMap(size_t slots) : table_(slots), mask_(static_cast<uint32_t>(slots - 1)) {}
  [[nodiscard]] static std::span<const uint8_t> cut(std::span<const uint8_t> key) {
    return key.size() > kMaxKeyLen ? key.first(kMaxKeyLen) : key;
  }
  [[nodiscard]] static bool key_matches(std::span<const uint8_t> key, Addr entry, const MemoryArena& arena);
  // The slot holding the key, or the empty slot where it would go.
  [[nodiscard]] size_t find_slot(std::span<const uint8_t> key, uint32_t hash, const MemoryArena& arena) const;
  void resize();

  std::vector<Slot> table_;
  uint32_t mask_ = 0;
  size_t len_ = 0;
};

class ArenaHashMap {
 public:
  ArenaHashMap() = default;
  [[nodiscard]] static ArenaHashMap with_capacity(size_t n) {
    return ArenaHashMap(SharedArenaHashMap::with_capacity(n));
  }

  template <typename V, typename Update>
  Addr mutate_or_create(std::span<const uint8_t> key, Update&& update) {
    return map_.mutate_or_create<V>(key, arena_, std::forward<Update>(update));
  }
  template <typename V>
  [[nodiscard]] std::optional<V> get(std::span<const uint8_t> key) const {
    return map_.get<V>(key, arena_);
  }
  template <typename V>
  [[nodiscard]] V read(Addr value_addr) const {
    return arena_.read<V>(value_addr);
  }
  template <typename Visit>
  void for_each(Visit&& visit) const {
    map_.for_each(arena_, std::forward<Visit>(visit));
  }

  [[nodiscard]] size_t len() const { return map_.len(); }
  [[nodiscard]] bool is_empty() const { return map_.is_empty(); }
  [[nodiscard]] size_t capacity() const { return map_.capacity(); }
  // Slots × 8 bytes plus the arena's pages: what the table has reserved.
  [[nodiscard]] size_t mem_usage() const { return map_.mem_usage() + arena_.mem_usage(); }
  // Slots × 8 bytes plus the arena's bytes handed out: what it has written.
  [[nodiscard]] size_t used_bytes() const { return map_.mem_usage() + arena_.used_bytes(); }
  [[nodiscard]] const MemoryArena& arena() const { return arena_; }

 private:
  explicit ArenaHashMap(SharedArenaHashMap map) : map_(std::move(map)) {}

  SharedArenaHashMap map_;
  MemoryArena arena_;
};

template <typename V, typename Update>
Addr SharedArenaHashMap::mutate_or_create(std::span<const uint8_t> key, MemoryArena& arena, Update&& update) {
  static_assert(std::is_trivially_copyable_v<V>);
  if (2 * len_ >= table_.size()) resize();
  key = cut(key);
  const uint32_t hash = murmurhash2(key);
  Slot& slot = table_[find_slot(key, hash, arena)];
  if (slot.addr == kNullAddr) {
    const V value = update(std::optional<V>{});
    const auto key_len = static_cast<uint16_t>(key.size());
    const Addr entry = arena.allocate(static_cast<uint32_t>(2 + key.size() + sizeof(V)));
    arena.write(entry, key_len);
    if (!key.empty()) std::memcpy(arena.slice_mut(entry + 2, key.size()).data(), key.data(), key.size());
    const Addr value_addr = entry + 2 + key_len;
    arena.write(value_addr, value);
    slot = Slot{entry, hash};
    ++len_;
    return value_addr;
  }
  const Addr value_addr = slot.addr + 2 + static_cast<Addr>(key.size());
  arena.write(value_addr, static_cast<V>(update(std::optional<V>(arena.read<V>(value_addr)))));
  return value_addr;
}

template <typename Visit>
void SharedArenaHashMap::for_each(const MemoryArena& arena, Visit&& visit) const {
  for (const Slot& slot : table_) {
    if (slot.addr == kNullAddr) continue;
    const uint16_t key_len = arena.read<uint16_t>(slot.addr);
    visit(arena.slice(slot.addr + 2, key_len), static_cast<Addr>(slot.addr + 2 + key_len));
  }
}

}  // namespace kerrix_stacker
