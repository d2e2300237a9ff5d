// The documents of a segment that are not deleted, read from the body of its ".del" file
// (the serialized bit set of kerrix_common/bit_set.h: u32 capacity, then u64 words; a set
// bit is an alive document).
//
//   AliveBitSet alive = AliveBitSet::open(segment.open_read(SegmentComponent::Delete).read_bytes());
//   if (alive.is_alive(doc)) ...
//   for (uint32_t doc : alive.bitset()) ...   // alive documents, increasing
//
// Immutable; shared between threads without locking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kerrix_common/bit_set.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

class AliveBitSet {
 public:
  // Bytes that are not 4 + 8k long, or whose word count does not match the capacity, throw
  // IoError InvalidData.
  [[nodiscard]] static AliveBitSet open(kerrix_common::OwnedBytes bytes);
  [[nodiscard]] static AliveBitSet from_bitset(const kerrix_common::BitSet& alive);

  // False at or beyond the capacity (a document id of a damaged file).
  [[nodiscard]] bool is_alive(uint32_t doc) const { return doc < capacity() && bitset_.contains(doc); }
  [[nodiscard]] bool is_deleted(uint32_t doc) const { return !is_alive(doc); }
  [[nodiscard]] size_t num_alive_docs() const { return num_alive_docs_; }
  // The number of documents covered.
  [[nodiscard]] uint32_t capacity() const { return bitset_.max_value(); }
  [[nodiscard]] const kerrix_common::ReadOnlyBitSet& bitset() const { return bitset_; }

 private:
  friend AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right);
  explicit AliveBitSet(kerrix_common::ReadOnlyBitSet bitset);

  kerrix_common::ReadOnlyBitSet bitset_;
  size_t num_alive_docs_ = 0;
};

// The documents alive in both. Sets of different capacity throw IoError InvalidData.
[[nodiscard]] AliveBitSet intersect_alive_bitsets(const AliveBitSet& left, const AliveBitSet& right);

}  // namespace kerrix
