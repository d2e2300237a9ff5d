/*
 * Finds keys by linear probing over 8-byte slots, and goes to the arena only when a slot's stored
 * hash equals the one sought. Lookup and growth must start probing at the same place, hash + 1, or
 * moved entries could no longer be found.
 */
#include "kerrix_stacker/arena_hash_map.h"

#include <bit>

#include "kerrix_common/fatal.h"

namespace kerrix_stacker {

// Rounding down to a power of two (1,000 gives 512) lets `mask_` stand in for a modulo.
SharedArenaHashMap SharedArenaHashMap::with_capacity(size_t n) {
  if (n == 0) kerrix_common::fatal("assertion failed: n > 0");
  return SharedArenaHashMap(std::bit_floor(n));
}

// Expects a key already cut to 65,535 bytes, since the stored length is a u16.
bool SharedArenaHashMap::key_matches(std::span<const uint8_t> key, Addr entry, const MemoryArena& arena) {
  const uint16_t stored_len = arena.read<uint16_t>(entry);
  if (stored_len != key.size()) return false;
  return key.empty() || std::memcmp(arena.slice(entry + 2, stored_len).data(), key.data(), key.size()) == 0;
}

// Ends at a match or at an empty slot. With 8 slots and hash 7, probing starts at slot 0.
size_t SharedArenaHashMap::find_slot(std::span<const uint8_t> key, uint32_t hash, const MemoryArena& arena) const {
  for (uint32_t probe = hash + 1;; ++probe) {
    const size_t index = probe & mask_;
    const Slot& slot = table_[index];
    if (slot.addr == kNullAddr) return index;
    if (slot.hash == hash && key_matches(key, slot.addr, arena)) return index;
  }
}

std::optional<Addr> SharedArenaHashMap::get_value_addr(std::span<const uint8_t> key, const MemoryArena& arena) const {
  key = cut(key);
  const Slot& slot = table_[find_slot(key, murmurhash2(key), arena)];
  if (slot.addr == kNullAddr) return std::nullopt;
  return slot.addr + 2 + static_cast<Addr>(key.size());
}

void SharedArenaHashMap::resize() {
  const size_t new_size = std::max<size_t>(table_.size() * 2, 8);
  std::vector<Slot> old = std::exchange(table_, std::vector<Slot>(new_size));
  mask_ = static_cast<uint32_t>(new_size - 1);
  for (const Slot& slot : old) {
    if (slot.addr == kNullAddr) continue;
    // Keys in the old table are distinct, so the first empty slot will do and no key is compared.
    uint32_t probe = slot.hash + 1;
    while (table_[probe & mask_].addr != kNullAddr) ++probe;
    table_[probe & mask_] = slot;
  }
}

}  // namespace kerrix_stacker
