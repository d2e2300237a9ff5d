/*
 * Iterates the set bits of a bit set in ascending order. cursor_bits_ holds the bits of the
 * current word not yet handed out, so the bit of doc_ itself is already cleared from it.
 */
#include "kerrix/query/bitset_doc_set.h"

#include <bit>

namespace kerrix {

BitSetDocSet::BitSetDocSet(kerrix_common::BitSet bit_set) : bit_set_(std::move(bit_set)) {
  if (bit_set_.max_value() == 0 || bit_set_.num_words() == 0) return;
  cursor_bits_ = bit_set_.word(0);
  doc_ = take_next();
}

DocId BitSetDocSet::take_next() {
  if (cursor_bits_ == 0) {
    const std::optional<size_t> next = bit_set_.first_non_empty_word(static_cast<size_t>(cursor_word_) + 1);
    if (!next) return TERMINATED;
    cursor_word_ = static_cast<uint32_t>(*next);
    cursor_bits_ = bit_set_.word(*next);
  }
  const auto bit = static_cast<uint32_t>(std::countr_zero(cursor_bits_));
  // Clears the lowest set bit: 0b1100 becomes 0b1000.
  cursor_bits_ &= cursor_bits_ - 1;
  return cursor_word_ * 64 + bit;
}

DocId BitSetDocSet::advance() {
  if (doc_ == TERMINATED) return TERMINATED;
  return doc_ = take_next();
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= bit_set_.max_value()) return doc_ = TERMINATED;
  if (doc_ >= target) return doc_;
  const uint32_t target_word = target / 64;
  if (cursor_word_ >= target_word) {
    while (doc_ < target) advance();
    return doc_;
  }
  cursor_word_ = target_word;
  // For target 70 this loads word 1 and drops bits 0 to 5, which stand for docs 64 to 69.
  cursor_bits_ = bit_set_.word(target_word) & (~uint64_t{0} << (target % 64));
  return doc_ = take_next();
}

}  // namespace kerrix
