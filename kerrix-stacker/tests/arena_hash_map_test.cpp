/*
 * Checks the hash against fixed values, and the table's growth, memory counts, entry layout and
 * key cutting against numbers worked out by hand. A randomised run compares the table with a
 * std::map. Most tests use the owning map and store a counter as the value, so a count of 2 shows
 * that two calls reached the same entry.
 */
#include "kerrix_stacker/arena_hash_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace kerrix_stacker {
namespace {

// Borrows the text without copying; a temporary string passed in lives until the end of the full
// expression, long enough for one map call.
std::span<const uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

uint32_t count_up(std::optional<uint32_t> old) {
  return old.value_or(0) + 1;
}

// The short keys cover 0 to 3 leftover bytes, and the one with bytes of 0x80 and above would
// expose sign extension. It is built with an explicit length because it starts with a zero byte.
TEST(MurmurHash2Test, ReferenceTable) {
  std::string long_key;
  for (int round = 0; round < 4; ++round) {
    for (int byte = 0; byte < 256; ++byte) long_key.push_back(static_cast<char>(byte));
  }
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0xd883a4e0},
      {"a", 0x1b292f1d},
      {"ab", 0x91eaec4a},
      {"abc", 0x7b292b52},
      {"abcd", 0x9a4a761a},
      {"abcde", 0xb223e56e},
      {"kerrix", 0x4029a88f},
      {std::string("\x00\xff\x80\x7f\x01", 5), 0x22b223c2},
      {"The quick brown fox jumps over the lazy dog", 0xf2768273},
      {long_key, 0x380d7f5c},
  };
  for (const auto& [key, hash] : cases) EXPECT_EQ(murmurhash2(bytes(key)), hash) << key.size() << " bytes";
}

TEST(ArenaHashMapTest, CapacityIsThePowerOfTwoNotAboveTheRequest) {
  EXPECT_EQ(ArenaHashMap().capacity(), 4u);
  EXPECT_EQ(ArenaHashMap::with_capacity(1000).capacity(), 512u);
  EXPECT_EQ(ArenaHashMap::with_capacity(1024).capacity(), 1024u);
  // With one slot, the first insert sees 2 * 0 < 1 and does not grow. The second sees 2 * 1 >= 1
  // and jumps to the minimum of 8 slots.
  ArenaHashMap one = ArenaHashMap::with_capacity(1);
  EXPECT_EQ(one.capacity(), 1u);
  one.mutate_or_create<uint32_t>(bytes("a"), count_up);
  EXPECT_EQ(one.capacity(), 1u);
  one.mutate_or_create<uint32_t>(bytes("b"), count_up);
  EXPECT_EQ(one.capacity(), 8u);
}

TEST(ArenaHashMapTest, GrowsBeforeTheLookupWhenHalfFull) {
  ArenaHashMap map = ArenaHashMap::with_capacity(8);
  for (const char* key : {"a", "b", "c", "d"}) map.mutate_or_create<uint32_t>(bytes(key), count_up);
  EXPECT_EQ(map.capacity(), 8u);
  map.mutate_or_create<uint32_t>(bytes("a"), count_up);  // an existing key still grows the table
  EXPECT_EQ(map.capacity(), 16u);
  EXPECT_EQ(map.len(), 4u);
  EXPECT_EQ(map.get<uint32_t>(bytes("a")), 2u);
}

// Growth happens on the insert that finds 2, 4, 8, 16, 32 and then 64 entries, so 100 entries end
// in 256 slots. The arena holds only entries, so rewriting slots adds nothing to its used bytes.
TEST(ArenaHashMapTest, MemUsageCountsSlotsAndPages) {
  ArenaHashMap map;
  EXPECT_EQ(map.mem_usage(), 4 * 8 + size_t{kPageSize});
  EXPECT_EQ(map.used_bytes(), 4 * 8u);
  std::size_t entries = 0;  // u16 length, key, u64 value
  for (int i = 0; i < 100; ++i) {
    map.mutate_or_create<uint64_t>(bytes(std::to_string(i)), [](auto) { return 1ull; });
    entries += 2 + std::to_string(i).size() + 8;
  }
  EXPECT_EQ(map.capacity(), 256u);
  EXPECT_EQ(map.mem_usage(), 256 * 8 + size_t{kPageSize});
  EXPECT_EQ(map.used_bytes(), 256 * 8 + entries);

  MemoryArena arena;
  SharedArenaHashMap shared;
  EXPECT_EQ(shared.mem_usage(), 32u);
}

TEST(ArenaHashMapTest, UpdatesInPlaceAndMatchesABruteForceCount) {
  ArenaHashMap map;
  std::map<std::string, uint32_t> expected;
  std::mt19937 random(5);
  for (int i = 0; i < 20'000; ++i) {
    const std::string key = "term" + std::to_string(random() % 3000);
    const Addr first = map.mutate_or_create<uint32_t>(bytes(key), count_up);
    if (++expected[key] > 1) {
      // Storing the old value back leaves the count as it was, and the address must match because
      // entries never move.
      EXPECT_EQ(map.mutate_or_create<uint32_t>(bytes(key), [](auto old) { return *old; }), first);
    }
  }
  EXPECT_EQ(map.len(), expected.size());
  std::map<std::string, uint32_t> seen;
  map.for_each([&](std::span<const uint8_t> key, Addr value) {
    seen[std::string(key.begin(), key.end())] = map.read<uint32_t>(value);
  });
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(map.get<uint32_t>(bytes("absent")), std::nullopt);
}

// The first entry starts at address 0: 2 length bytes and 3 key bytes put the value at 5, which is
// unaligned.
TEST(ArenaHashMapTest, EntryLayoutIsLengthKeyValue) {
  MemoryArena arena;
  SharedArenaHashMap map;
  const Addr value = map.mutate_or_create<uint32_t>(bytes("xyz"), arena, [](auto) { return 0xABCDu; });
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(arena.read<uint16_t>(0), 3);
  EXPECT_EQ(arena.read<uint8_t>(2), 'x');
  EXPECT_EQ(arena.read<uint32_t>(5), 0xABCDu);
}

TEST(ArenaHashMapTest, KeysAreCutAt65535Bytes) {
  ArenaHashMap map;
  std::string long_key(70'000, 'k');
  // Shares its first 65,535 bytes with `long_key`, so both are the same key to the table, and the
  // cut form finds it too.
  std::string other = long_key.substr(0, 65'535) + "different tail";
  map.mutate_or_create<uint32_t>(bytes(long_key), count_up);
  map.mutate_or_create<uint32_t>(bytes(other), count_up);
  EXPECT_EQ(map.len(), 1u);
  EXPECT_EQ(map.get<uint32_t>(bytes(long_key.substr(0, 65'535))), 2u);
  map.for_each([](std::span<const uint8_t> key, Addr) { EXPECT_EQ(key.size(), 65'535u); });
}

// An empty slot is marked by its null address, not by a key length of zero, so the empty key can
// have an entry of its own.
TEST(ArenaHashMapTest, EmptyKeyIsAnOrdinaryKey) {
  ArenaHashMap map;
  map.mutate_or_create<uint32_t>({}, count_up);
  map.mutate_or_create<uint32_t>({}, count_up);
  EXPECT_EQ(map.get<uint32_t>({}), 2u);
}

TEST(ArenaHashMapDeathTest, ZeroCapacityIsFatal) {
  EXPECT_DEATH((void)ArenaHashMap::with_capacity(0), "assertion failed: n > 0");
}

}  // namespace
}  // namespace kerrix_stacker
