// A growable byte list in a MemoryArena: blocks of 8, 16, 32, ... bytes up to 32 KiB, each
// followed by 4 spare bytes that receive the address of the next block. The list is a
// 12-byte plain record kept inside other arena records (the postings recorders); it owns no
// memory and is given the arena on every call.
//
//   ExpUnrolledLinkedList list;
//   list.append(bytes, arena);
//   std::vector<uint8_t> out;
//   list.read_to_end(arena, out);
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kerrix_stacker/memory_arena.h"

namespace kerrix_stacker {

class ExpUnrolledLinkedList {
 public:
  void append(std::span<const uint8_t> bytes, MemoryArena& arena);
  // Appends every byte written so far, in order, to `out`.
  void read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const;

  [[nodiscard]] uint16_t num_blocks() const { return num_blocks_; }

 private:
  Addr head_ = kNullAddr;
  Addr tail_ = kNullAddr;
  uint16_t remaining_cap_ = 0;
  uint16_t num_blocks_ = 2;  // the first block opened is number 3, 8 bytes
};

static_assert(sizeof(ExpUnrolledLinkedList) == 12);
static_assert(std::is_trivially_copyable_v<ExpUnrolledLinkedList>);

}  // namespace kerrix_stacker
