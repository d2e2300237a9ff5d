// Compression of document-store blocks: LZ4 block format behind the u32 uncompressed
// length, or the bytes unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kerrix/index/index_meta.h"

namespace kerrix::store_internal {

// Replaces `out` with the file form of `block`. Throws IoError InvalidData when LZ4 fails.
void compress_block(Compressor compressor, std::span<const uint8_t> block, std::vector<uint8_t>& out);
// The block back from its file form. Throws IoError InvalidData for bytes that are no valid
// file form; an announced length LZ4 could not produce from the bytes is refused before
// anything is allocated.
[[nodiscard]] std::vector<uint8_t> decompress_block(Compressor compressor, std::span<const uint8_t> stored);

}  // namespace kerrix::store_internal
