/*
 * Converts document blocks to and from their stored form. With Compressor::None the bytes are
 * copied as they are; otherwise a little-endian u32 with the uncompressed length precedes the LZ4
 * data. Decompression uses that length to size its buffer and then to confirm the result.
 */
#include "block_compression.h"

#include <lz4.h>

#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix::store_internal {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

// LZ4 expands at most about 255-fold (a match of length L costs L / 255 + a few bytes).
uint64_t max_lz4_decompressed_len(uint64_t compressed_len) {
  // Ten compressed bytes allow at most 2614 bytes of output.
  return compressed_len * 255 + 64;
}

}  // namespace

void compress_block(Compressor compressor, std::span<const uint8_t> block, std::vector<uint8_t>& out) {
  out.clear();
  if (compressor == Compressor::None) {
    out.assign(block.begin(), block.end());
    return;
  }
  const size_t worst_case = block.size() * 110 / 100 + 20;
  // Four bytes are kept for the length, and the rest is the larger of two bounds. For 1000 bytes
  // these are 1120 and LZ4's own 1019, so out grows to 1124.
  out.resize(4 + std::max<size_t>(worst_case, static_cast<size_t>(LZ4_compressBound(static_cast<int>(block.size())))));
  const int written =
      LZ4_compress_default(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(out.data() + 4),
                           static_cast<int>(block.size()), static_cast<int>(out.size() - 4));
  if (written <= 0 && !block.empty()) throw IoError(IoErrorKind::InvalidData, "LZ4 compression failed");
  kerrix_common::store_le<uint32_t>(out.data(), static_cast<uint32_t>(block.size()));
  // Cuts the unused tail, because the caller writes the whole of out to the file.
  out.resize(4 + static_cast<size_t>(written));
}

std::vector<uint8_t> decompress_block(Compressor compressor, std::span<const uint8_t> stored) {
  if (compressor == Compressor::None) return {stored.begin(), stored.end()};
  if (stored.size() < 4) throw IoError(IoErrorKind::InvalidData, "doc store block shorter than its length header");
  const uint32_t announced = kerrix_common::load_u32_le(stored.data());
  const std::span<const uint8_t> compressed = stored.subspan(4);
  if (announced > max_lz4_decompressed_len(compressed.size())) {
    throw IoError(IoErrorKind::InvalidData, "doc store block announces more bytes than it can hold, data corruption");
  }
  std::vector<uint8_t> block(announced);
  const int decoded =
      LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data()), reinterpret_cast<char*>(block.data()),
                          static_cast<int>(compressed.size()), static_cast<int>(block.size()));
  // Must come before the cast below, which would turn a negative result into a large positive
  // number.
  if (decoded < 0) throw IoError(IoErrorKind::InvalidData, "LZ4 decompression failed: malformed block");
  // LZ4 takes the buffer size as a capacity and also succeeds with fewer bytes, so a short result
  // has to be caught here.
  if (static_cast<uint32_t>(decoded) != announced) {
    throw IoError(IoErrorKind::InvalidData, "doc store block not completely decompressed, data corruption");
  }
  return block;
}

}  // namespace kerrix::store_internal
