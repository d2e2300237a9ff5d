// Writes unsigned values of a fixed width as one little-endian bit stream (the form
// BitUnpacker reads): bits gather in a 64-bit word that is written as 8 bytes when full;
// `close` writes the last partial word with just the bytes its bits need.
//
//   BitPacker packer;
//   for (uint64_t v : values) packer.write(v, 13, out);
//   packer.close(out);
#pragma once

#include <cstdint>

#include "kerrix_common/byte_writer.h"

namespace kerrix_bitpacker {

class BitPacker {
 public:
  // Appends the low `num_bits` (0 to 64) bits of `value`.
  void write(uint64_t value, uint32_t num_bits, kerrix_common::ByteWriter& out);
  // Writes the bits gathered so far, padded to a whole byte, and starts afresh.
  void flush(kerrix_common::ByteWriter& out);
  void close(kerrix_common::ByteWriter& out) { flush(out); }

 private:
  uint64_t word_ = 0;
  uint32_t used_bits_ = 0;
};

}  // namespace kerrix_bitpacker
