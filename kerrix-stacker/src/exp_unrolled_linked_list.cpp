/*
 * Fills blocks through a write cursor, `tail_`, and reads them back by recomputing each block's
 * size from its number, so no sizes are stored.
 */
#include "kerrix_stacker/exp_unrolled_linked_list.h"

#include <algorithm>

#include "kerrix_common/fatal.h"

namespace kerrix_stacker {
namespace {

// 2^15 is the largest power of two that the u16 `remaining_cap_` can hold.
constexpr uint16_t kMaxBlockPower = 15;

uint32_t block_size(uint16_t block_number) {
  return uint32_t{1} << std::min(block_number, kMaxBlockPower);
}

}  // namespace

void ExpUnrolledLinkedList::append(std::span<const uint8_t> bytes, MemoryArena& arena) {
  while (!bytes.empty()) {
    if (remaining_cap_ == 0) {
      // 65,535 blocks hold 2 GiB, far beyond any indexing budget.
      if (num_blocks_ == UINT16_MAX) kerrix_common::fatal("a byte list cannot have more than 65535 blocks");
      ++num_blocks_;
      const uint32_t size = block_size(num_blocks_);
      const Addr block = arena.allocate(size + 4);
      if (head_ == kNullAddr) {
        head_ = block;
      } else {
        // The full block's cursor now stands just past its data, on the 4 spare bytes, so the link
        // goes there.
        arena.write(tail_, block);
      }
      tail_ = block;
      remaining_cap_ = static_cast<uint16_t>(size);
    }
    const size_t n = std::min<size_t>(remaining_cap_, bytes.size());
    std::copy_n(bytes.data(), n, arena.slice_mut(tail_, n).data());
    tail_ += static_cast<Addr>(n);
    remaining_cap_ = static_cast<uint16_t>(remaining_cap_ - n);
    bytes = bytes.subspan(n);
  }
}

// Every block before the last is full. After 20 bytes, block 3 holds 8 and block 4 holds 12 of 16
// with 4 remaining, so the last slice is 16 - 4 = 12 bytes.
void ExpUnrolledLinkedList::read_to_end(const MemoryArena& arena, std::vector<uint8_t>& out) const {
  if (head_ == kNullAddr) return;
  Addr block = head_;
  for (uint16_t number = 3; number < num_blocks_; ++number) {
    const uint32_t size = block_size(number);
    const auto bytes = arena.slice(block, size);
    out.insert(out.end(), bytes.begin(), bytes.end());
    block = arena.read<Addr>(block + size);
  }
  const auto last = arena.slice(block, block_size(num_blocks_) - remaining_cap_);
  out.insert(out.end(), last.begin(), last.end());
}

}  // namespace kerrix_stacker
