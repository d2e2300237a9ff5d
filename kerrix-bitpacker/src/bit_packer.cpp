/*
 * Packs values of a given bit width back to back, lowest bits first, through a 64-bit accumulator
 * that is written out in little-endian order whenever it fills; flush writes what remains in as
 * few bytes as hold it.
 */
#include "kerrix_bitpacker/bit_packer.h"

#include <span>

#include "kerrix_common/endian.h"

namespace kerrix_bitpacker {
namespace {

void write_word(uint64_t word, size_t num_bytes, kerrix_common::ByteWriter& out) {
  uint8_t bytes[8];
  kerrix_common::store_le<uint64_t>(bytes, word);
  out.write_all(std::span<const uint8_t>(bytes, num_bytes));
}

}  // namespace

void BitPacker::write(uint64_t value, uint32_t num_bits, kerrix_common::ByteWriter& out) {
  if (num_bits == 0) return;
  if (num_bits < 64) value &= (uint64_t{1} << num_bits) - 1;
  word_ |= value << used_bits_;
  if (used_bits_ + num_bits < 64) {
    used_bits_ += num_bits;
    return;
  }
  write_word(word_, 8, out);
  // The bits of `value` that did not fit start the next word.
  const uint32_t written = 64 - used_bits_;
  // With an empty accumulator the whole 64-bit value has been written, and a shift by 64 would be
  // undefined.
  word_ = written < 64 ? value >> written : 0;
  used_bits_ = used_bits_ + num_bits - 64;
}

void BitPacker::flush(kerrix_common::ByteWriter& out) {
  if (used_bits_ > 0) write_word(word_, (used_bits_ + 7) / 8, out);
  word_ = 0;
  used_bits_ = 0;
}

}  // namespace kerrix_bitpacker
