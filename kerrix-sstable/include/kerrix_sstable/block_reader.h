// Walks the block sequence of a table's bytes: each call to `read_block` loads the next
// block's body (decompressed when its flag says zstd) and leaves it in `block()`.
//
//   BlockReader reader(bytes);
//   while (reader.read_block()) decode(reader.block());
//
// A block is a u32 length L (payload + 1), a flag byte (1 = one zstd frame) and L - 1
// payload bytes; a length word below 2 ends the sequence. Format: docs/kerrix-sstable.md.
// A reader owns its bytes and belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kerrix_common/owned_bytes.h"

namespace kerrix_sstable {

// The largest block body a zstd frame may declare; larger frames are refused before
// anything is allocated. The writer compresses no body above it, so its tables never
// hit the limit: bodies hold about 4,000 bytes of keys plus their values.
inline constexpr size_t kMaxCompressedBlockBody = 1 << 20;

class BlockReader {
 public:
  explicit BlockReader(kerrix_common::OwnedBytes data);

  // Loads the next block; false at the end of the sequence. Throws IoError UnexpectedEof
  // "failed to read block_len" when 1 to 3 bytes remain, "failed to read block content"
  // when the flag byte or payload is cut short, and IoError InvalidData for a zstd frame
  // that does not decode, has no declared size or declares more than
  // kMaxCompressedBlockBody bytes.
  [[nodiscard]] bool read_block();

  // The current block's body (empty before the first block and after the end). Valid
  // until the next read_block.
  [[nodiscard]] std::span<const uint8_t> block() const { return block_; }

 private:
  kerrix_common::OwnedBytes data_;
  std::span<const uint8_t> block_;
  std::vector<uint8_t> decompressed_;
};

}  // namespace kerrix_sstable
