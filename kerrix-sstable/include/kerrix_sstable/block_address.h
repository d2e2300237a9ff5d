// Where a block of a sorted string table lies and which term ordinal it starts with.
#pragma once

#include <cstdint>
#include <string>

namespace kerrix_sstable {

struct BlockAddress {
  // Offset of the block's length word from the start of the table.
  uint64_t start = 0;
  // Offset just after its last byte (the next block's start).
  uint64_t end = 0;
  // Term ordinal of its first key.
  uint64_t first_ordinal = 0;

  friend bool operator==(const BlockAddress&, const BlockAddress&) = default;
};

// A block's index key (its last key, shortened so that it stays at least every key of the
// block and below the next block's first key) and its address.
struct BlockIndexEntry {
  std::string last_key;
  BlockAddress address;

  friend bool operator==(const BlockIndexEntry&, const BlockIndexEntry&) = default;
};

}  // namespace kerrix_sstable
