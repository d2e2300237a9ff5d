#include "kerrix/fastfield/alive_bitset.h"

#include <bit>

namespace kerrix {
namespace {

// Set bits below the capacity only: a damaged file with bits beyond it cannot claim more
// alive documents than the segment has.
size_t count_alive(const kerrix_common::ReadOnlyBitSet& bitset) {
  size_t count = 0;
  const uint32_t capacity = bitset.max_value();
  for (size_t index = 0; index < bitset.num_words(); ++index) {
    uint64_t word = bitset.word(index);
    const uint64_t first = uint64_t{index} * 64;
    if (first + 64 > capacity) word &= capacity > first ? (uint64_t{1} << (capacity - first)) - 1 : 0;
    count += static_cast<size_t>(std::popcount(word));
  }
  return count;
}

}  // namespace

AliveBitSet::AliveBitSet(kerrix_common::ReadOnlyBitSet bitset)
    : bitset_(std::move(bitset)), num_alive_docs_(count_alive(bitset_)) {}

AliveBitSet AliveBitSet::open(kerrix_common::OwnedBytes bytes) {
  return AliveBitSet(kerrix_common::ReadOnlyBitSet::open(std::move(bytes)));
}

AliveBitSet AliveBitSet::from_bitset(const kerrix_common::BitSet& alive) {
  return AliveBitSet(kerrix_common::ReadOnlyBitSet::from(alive));
}

AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right) {
  return AliveBitSet(kerrix_common::intersect_bitsets(left.bitset(), right.bitset()));
}

}  // namespace kerrix
