/*
 * Answers which block holds a key or an ordinal, and where that block lies, for three index forms.
 * The version 2 form keeps all entries in a sorted vector and uses binary search; the version 3
 * form looks keys up in an FST that yields block numbers and takes addresses from a separate
 * store; the single-block form has one fixed address. The variant in sstable_index_v3 dispatches
 * to whichever form was loaded, so callers work with block numbers without knowing the form.
 */
#include "kerrix_sstable/sstable_index.h"

#include <algorithm>
#include <memory>
#include <string>

#include "kerrix_fst/error.h"
#include "kerrix_sstable/block_format.h"
#include "kerrix_sstable/block_reader.h"

namespace kerrix_sstable {

namespace {

// Joins several lambdas into one callable, so that std::visit picks the handler by the type the
// variant holds.
template <typename... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Compares before adding, because an unsigned sum would wrap silently and yield a small, plausible
// offset.
uint64_t checked_add(uint64_t a, uint64_t b) {
  if (b > UINT64_MAX - a) throw corruption_error();
  return a + b;
}

// The value section of a version 2 index block: count n, the first described block's
// start, then n pairs (length, ordinal increment).
std::vector<BlockAddress> read_index_values(std::span<const uint8_t>& in) {
  const uint64_t count = read_leb128(in);
  // Each described block takes at least two bytes, so a count above the remaining bytes is
  // corrupt. The check also bounds the reserve below by the size of the input.
  if (count > in.size()) throw corruption_error();
  uint64_t start = read_leb128(in);
  // Ordinals restart at 0 in each index block, so the first increment carries the absolute ordinal
  // of the first described block.
  uint64_t ordinal = 0;
  std::vector<BlockAddress> addresses;
  addresses.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    // Blocks lie back to back, so only lengths are stored. The numbers 2, 0, 4000, 0, 5000, 37
    // give the blocks 0 to 4000 with first ordinal 0 and 4000 to 9000 with first ordinal 37.
    const uint64_t end = checked_add(start, read_leb128(in));
    ordinal = checked_add(ordinal, read_leb128(in));
    addresses.push_back({start, end, ordinal});
    start = end;
  }
  return addresses;
}

}  // namespace

namespace sstable_index_v2 {

// Flattens all index blocks into one vector whose positions are the block numbers. Within an index
// block the values come first and the keys fill the rest, so read_index_values must run before the
// first read_key.
SSTableIndex SSTableIndex::load(kerrix_common::OwnedBytes region) {
  BlockReader reader(std::move(region));
  std::vector<BlockIndexEntry> entries;
  while (reader.read_block()) {
    std::span<const uint8_t> body = reader.block();
    const std::vector<BlockAddress> addresses = read_index_values(body);
    // Prefix sharing does not cross index blocks, so each one starts from an empty key.
    std::string key;
    for (size_t n = 0; !body.empty(); ++n) {
      // The n-th key belongs to the n-th address; a key without an address is corrupt.
      if (n >= addresses.size()) throw corruption_error();
      read_key(body, key);
      entries.push_back({key, addresses[n]});
    }
  }
  return SSTableIndex(std::move(entries));
}

// Finds the first block whose last key is not below `key`. This relies on entries_ being sorted by
// last_key. With last keys f and m, the key g gives block 1, and z gives nothing.
std::optional<uint64_t> SSTableIndex::locate_with_key(std::string_view key) const {
  const auto found = std::lower_bound(entries_.begin(), entries_.end(), key,
                                      [](const BlockIndexEntry& entry, std::string_view k) { return entry.last_key < k; });
  if (found == entries_.end()) return std::nullopt;
  return static_cast<uint64_t>(found - entries_.begin());
}

std::optional<BlockAddress> SSTableIndex::get_block_with_key(std::string_view key) const {
  const std::optional<uint64_t> block = locate_with_key(key);
  return block ? get_block(*block) : std::nullopt;
}

std::optional<BlockAddress> SSTableIndex::get_block(uint64_t block) const {
  if (block >= entries_.size()) return std::nullopt;
  return entries_[block].address;
}

// Finds the last block that starts at or before the ordinal: with first ordinals 0, 37 and 40,
// ordinal 38 gives block 1. An ordinal past the end gives the last block, and an empty index gives
// 0.
uint64_t SSTableIndex::locate_with_ord(uint64_t ordinal) const {
  const auto after = std::upper_bound(
      entries_.begin(), entries_.end(), ordinal,
      [](uint64_t ord, const BlockIndexEntry& entry) { return ord < entry.address.first_ordinal; });
  return after == entries_.begin() ? 0 : static_cast<uint64_t>(after - entries_.begin()) - 1;
}

}  // namespace sstable_index_v2

// The first map_len bytes are the key map and the rest is the address store.
SSTableIndexV3 SSTableIndexV3::load(kerrix_common::OwnedBytes bytes, uint64_t map_len) {
  if (map_len > bytes.len()) throw corruption_error();
  auto [map_bytes, store_bytes] = std::move(bytes).split(map_len);
  BlockAddrStore store = BlockAddrStore::open(std::move(store_bytes));
  // The FST reads straight from these bytes, so it is handed shared ownership of them along with
  // the view.
  const auto owner = std::make_shared<const kerrix_common::OwnedBytes>(std::move(map_bytes));
  try {
    return SSTableIndexV3(kerrix_fst::Fst::open(owner, owner->as_slice()), std::move(store));
  } catch (const kerrix_fst::FstError&) {
    throw corruption_error();
  }
}

// The map goes from each block's index key to its block number, so the first entry at or above
// `key` names the block that can hold it. FST errors can also surface during this lookup, not just
// at load.
std::optional<uint64_t> SSTableIndexV3::find_block_for_key(std::string_view key) const {
  try {
    kerrix_fst::Stream stream = keys_.range().ge(key).into_stream();
    const auto first = stream.next();
    if (!first) return std::nullopt;
    return first->second;
  } catch (const kerrix_fst::FstError&) {
    throw corruption_error();
  }
}

namespace sstable_index_v3 {

// The single-block form answers 0 for every key, even one above all stored keys, so a result does
// not prove that the key exists.
std::optional<uint64_t> SSTableIndex::locate_with_key(std::string_view key) const {
  return std::visit(Overloaded{
                        [&](const sstable_index_v2::SSTableIndex& index) { return index.locate_with_key(key); },
                        [&](const SSTableIndexV3& index) { return index.find_block_for_key(key); },
                        [](const SingleBlockIndex&) { return std::optional<uint64_t>(0); },
                    },
                    index_);
}

// The single-block form ignores the number and returns its one address even for block 1 and up,
// whereas the version 2 form returns nothing past its end.
std::optional<BlockAddress> SSTableIndex::get_block(uint64_t block) const {
  return std::visit(
      Overloaded{
          [&](const sstable_index_v2::SSTableIndex& index) { return index.get_block(block); },
          [&](const SSTableIndexV3& index) { return index.block_addr_store().get(block); },
          [](const SingleBlockIndex& index) { return std::optional<BlockAddress>(index.block); },
      },
      index_);
}

std::optional<BlockAddress> SSTableIndex::get_block_with_key(std::string_view key) const {
  return std::visit(Overloaded{
                        [&](const sstable_index_v2::SSTableIndex& index) { return index.get_block_with_key(key); },
                        [&](const SSTableIndexV3& index) {
                          const std::optional<uint64_t> block = index.find_block_for_key(key);
                          return block ? index.block_addr_store().get(*block) : std::nullopt;
                        },
                        [](const SingleBlockIndex& index) { return std::optional<BlockAddress>(index.block); },
                    },
                    index_);
}

// The store's search returns the block number together with its address; only the number is passed
// on.
uint64_t SSTableIndex::locate_with_ord(uint64_t ordinal) const {
  return std::visit(Overloaded{
                        [&](const sstable_index_v2::SSTableIndex& index) { return index.locate_with_ord(ordinal); },
                        [&](const SSTableIndexV3& index) { return index.block_addr_store().binary_search_ord(ordinal).first; },
                        [](const SingleBlockIndex&) { return uint64_t{0}; },
                    },
                    index_);
}

}  // namespace sstable_index_v3

}  // namespace kerrix_sstable
