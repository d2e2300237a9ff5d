/*
 * Walks a run of length-prefixed blocks and exposes the body of the current one, decompressing it
 * with zstd when its flag byte is 1. Each successful read_block moves data_ past one block; false
 * means the input is used up or a length below 2 was met. A raw body is a view into data_, a
 * compressed one a view into decompressed_, which a later call overwrites, so a body must be used
 * before the next read.
 */
#include "kerrix_sstable/block_reader.h"

#include <zstd.h>

#include <string>

#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix_sstable {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

namespace {

constexpr uint8_t kCompressedFlag = 1;

struct DecompressionContext {
  DecompressionContext() : context(ZSTD_createDCtx()) {
    if (context == nullptr) throw IoError(IoErrorKind::OutOfMemory, "cannot create a zstd decompression context");
  }
  ~DecompressionContext() { ZSTD_freeDCtx(context); }
  DecompressionContext(const DecompressionContext&) = delete;
  DecompressionContext& operator=(const DecompressionContext&) = delete;

  ZSTD_DCtx* context;
};

// One context per thread, reused by every stream of the thread: creating one costs more
// than decoding a block.
ZSTD_DCtx* decompression_context() {
  thread_local const DecompressionContext context;
  return context.context;
}

}  // namespace

BlockReader::BlockReader(kerrix_common::OwnedBytes data) : data_(std::move(data)) {}

bool BlockReader::read_block() {
  block_ = {};
  if (data_.is_empty()) return false;
  if (data_.len() < 4) throw IoError(IoErrorKind::UnexpectedEof, "failed to read block_len");
  const uint32_t length = kerrix_common::load_u32_le(data_.data());
  // The length counts the flag byte plus the payload, so 0 and 1 leave no payload. The writer puts
  // a 0 after its last block.
  if (length < 2) {
    data_.drop_front(4);
    return false;
  }
  const size_t payload_len = length - 1;
  if (data_.len() - 4 < 1 + payload_len) throw IoError(IoErrorKind::UnexpectedEof, "failed to read block content");
  const uint8_t flag = data_[4];
  const std::span<const uint8_t> payload(data_.data() + 5, payload_len);
  if (flag == kCompressedFlag) {
    const unsigned long long declared = ZSTD_getFrameContentSize(payload.data(), payload.size());
    // The declared size comes from the input, so it is bounded before decompressed_ is resized to
    // it.
    if (declared == ZSTD_CONTENTSIZE_UNKNOWN || declared == ZSTD_CONTENTSIZE_ERROR ||
        declared > kMaxCompressedBlockBody) {
      throw IoError(IoErrorKind::InvalidData, "zstd block without a valid declared size");
    }
    decompressed_.resize(declared);
    const size_t got = ZSTD_decompressDCtx(decompression_context(), decompressed_.data(), decompressed_.size(),
                                           payload.data(), payload.size());
    if (ZSTD_isError(got)) throw IoError(IoErrorKind::InvalidData, ZSTD_getErrorName(got));
    if (got != declared) throw IoError(IoErrorKind::InvalidData, "zstd block shorter than its declared size");
    block_ = std::span<const uint8_t>(decompressed_.data(), got);
  } else {
    block_ = payload;
  }
  // Advancing comes last: when a check above throws, data_ still stands at the start of the failed
  // block.
  data_.drop_front(5 + payload_len);
  return true;
}

}  // namespace kerrix_sstable
