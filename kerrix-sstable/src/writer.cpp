/*
 * Writes a table as a sequence of blocks followed by an index and a footer. Keys gather in
 * key_section_ through add_key; flush_block joins them with the caller's values, compresses the
 * body if that pays, and records its last key and address in block_index_. finish must come last:
 * it flushes the open block and writes the terminator, index and footer. All output passes through
 * buffer_, and keys must strictly increase over the whole table, not just within a block.
 */
#include "kerrix_sstable/writer.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_fst/builder.h"
#include "kerrix_fst/error.h"
#include "kerrix_sstable/block_addr_store.h"
#include "kerrix_sstable/block_format.h"
#include "kerrix_sstable/block_reader.h"

namespace kerrix_sstable {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;

namespace {

constexpr size_t kBufferLen = 8192;
constexpr uint32_t kVersion = 3;

size_t common_prefix_len(std::string_view a, std::string_view b) {
  // The first range is cut to the shorter length because this form of std::mismatch does not check
  // the end of the second.
  const auto [end_a, end_b] = std::mismatch(a.begin(), a.begin() + static_cast<ptrdiff_t>(std::min(a.size(), b.size())), b.begin());
  return static_cast<size_t>(end_a - a.begin());
}

// "[97, 98]": a key as the list of its byte values.
std::string byte_list(std::string_view key) {
  std::string out = "[";
  for (size_t i = 0; i < key.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ", ", static_cast<uint8_t>(key[i]));
  return out + "]";
}

// Cuts `last` (below `next`) to the shortest form found by raising one byte after the
// common prefix: it stays above every key it stood for and below `next`.
void shorten_index_key(std::string& last, std::string_view next) {
  // With last abcde and next abd the common prefix is ab. Raising the byte at that position could
  // reach `next`, so the search starts one further: d becomes e and the result is abce. Bytes of
  // 0xFF cannot be raised and are skipped; if no byte qualifies, `last` stays whole.
  const size_t common = common_prefix_len(last, next);
  if (common >= last.size()) return;
  for (size_t i = common + 1; i < last.size(); ++i) {
    if (static_cast<uint8_t>(last[i]) != 0xFF) {
      last[i] = static_cast<char>(static_cast<uint8_t>(last[i]) + 1);
      last.resize(i + 1);
      return;
    }
  }
}

}  // namespace

// Owns the zstd context and its output buffer, both reused from block to block.
struct BlockSequenceWriter::CompressionContext {
  CompressionContext() : context(ZSTD_createCCtx()) {
    if (context == nullptr) throw IoError(IoErrorKind::OutOfMemory, "cannot create a zstd compression context");
  }
  ~CompressionContext() { ZSTD_freeCCtx(context); }
  CompressionContext(const CompressionContext&) = delete;
  CompressionContext& operator=(const CompressionContext&) = delete;

  ZSTD_CCtx* context;
  std::vector<uint8_t> output;
};

BlockSequenceWriter::BlockSequenceWriter(kerrix_common::ByteWriter& sink) : sink_(&sink) {
  buffer_.reserve(kBufferLen);
  key_section_.reserve(2 * kBlockKeySectionLen);
}

// Defined here because CompressionContext is a complete type only in this file.
BlockSequenceWriter::~BlockSequenceWriter() = default;

void BlockSequenceWriter::add_key(std::string_view key) {
  // No key has been added since the last flush. previous_key_ is empty then, so the first key of a
  // block is stored whole and can be decoded without earlier blocks.
  const bool first_of_block = block_first_ordinal_ == num_terms_;
  if (first_of_block && !block_index_.empty()) {
    std::string& last = block_index_.back().last_key;
    // The order check across blocks must use the full last key, so it runs before that key is
    // shortened.
    if (!(std::string_view(last) < key)) kerrix_common::fatal("assertion failed: &left[..] < right");
    shorten_index_key(last, key);
  }
  const size_t keep = common_prefix_len(previous_key_, key);
  if (!first_of_block) {
    // If the previous key is a prefix of the new one, the new one must be longer, which also
    // rejects duplicates. Otherwise the first differing byte decides, compared unsigned to match
    // the string_view order used across blocks.
    const bool increasing = keep == previous_key_.size()
                                ? key.size() > keep
                                : keep < key.size() && static_cast<uint8_t>(previous_key_[keep]) <
                                                           static_cast<uint8_t>(key[keep]);
    if (!increasing) {
      kerrix_common::fatal(
          fmt::format("Keys should be increasing. ({} > {})", byte_list(previous_key_), byte_list(key)));
    }
  }
  previous_key_.assign(key);
  append_key(keep, key.substr(keep), key_section_);
  ++num_terms_;
}

// Returns the range of the whole block, length field and flag included, or nothing if no key was
// added, in which case `values` is ignored.
std::optional<kerrix_common::ByteRange> BlockSequenceWriter::flush_block(std::span<const uint8_t> values) {
  if (key_section_.empty()) return std::nullopt;
  const uint64_t start = offset();
  body_.assign(values.begin(), values.end());
  body_.insert(body_.end(), key_section_.begin(), key_section_.end());
  // The length field also counts the flag byte, so the body must stay below UINT32_MAX for the sum
  // to fit.
  if (body_.size() >= UINT32_MAX) {
    throw IoError(IoErrorKind::InvalidInput,
                  fmt::format("a block of {} bytes does not fit the 32-bit block length", body_.size()));
  }
  std::span<const uint8_t> payload = body_;
  uint8_t flag = 0;
  // Bodies above the reader's limit are kept raw, so that every table written stays readable.
  if (body_.size() > kMaxRawBlockBody && body_.size() <= kMaxCompressedBlockBody) {
    if (!zstd_) zstd_ = std::make_unique<CompressionContext>();
    zstd_->output.resize(ZSTD_compressBound(body_.size()));
    const size_t compressed = ZSTD_compressCCtx(zstd_->context, zstd_->output.data(), zstd_->output.size(),
                                                body_.data(), body_.size(), kZstdLevel);
    if (ZSTD_isError(compressed)) throw IoError(IoErrorKind::Other, ZSTD_getErrorName(compressed));
    // Output that did not shrink is dropped and the body is written raw with flag 0.
    if (compressed < body_.size()) {
      payload = std::span<const uint8_t>(zstd_->output.data(), compressed);
      flag = 1;
    }
  }
  // A raw body of 100 bytes gets length 101 and takes 105 bytes in all.
  write_u32(static_cast<uint32_t>(payload.size() + 1));
  write(std::span<const uint8_t>(&flag, 1));
  write(payload);
  const uint64_t end = offset();
  // previous_key_ is the last key of this block here, so the entry must be made before it is
  // cleared. The next add_key may still shorten the stored copy.
  block_index_.push_back({previous_key_, {start, end, block_first_ordinal_}});
  block_first_ordinal_ = num_terms_;
  previous_key_.clear();
  key_section_.clear();
  return kerrix_common::ByteRange{start, end};
}

void BlockSequenceWriter::finish(std::span<const uint8_t> values) {
  flush_block(values);
  // The zero length makes a block reader stop before the index.
  write_u32(0);
  const uint64_t index_offset = offset();
  // With fewer than two blocks no index is written, and the zero tells the reader to treat all the
  // data as one block.
  const uint64_t map_len = block_index_.size() >= 2 ? write_index() : 0;
  write_u64(map_len);
  write_u64(index_offset);
  write_u64(num_terms_);
  write_u32(kVersion);
  sink_->write_all(buffer_);
  flushed_ += buffer_.size();
  buffer_.clear();
  sink_->flush();
}

uint64_t BlockSequenceWriter::write_index() {
  kerrix_fst::Builder keys;
  try {
    // The builder needs ascending keys. Shortening keeps them so, because a shortened key stays
    // below the first key of the next block.
    for (size_t block = 0; block < block_index_.size(); ++block) keys.insert(block_index_[block].last_key, block);
  } catch (const kerrix_fst::FstError& error) {
    throw IoError(IoErrorKind::Other, error.what());
  }
  const std::vector<uint8_t> map = std::move(keys).finish();
  write(map);
  BlockAddrStoreWriter addresses;
  for (const BlockIndexEntry& entry : block_index_) addresses.write_block_meta(entry.address);
  kerrix_common::VecWriter store;
  addresses.serialize(store);
  write(store.bytes());
  return map.size();
}

// Gathers small writes and passes large ones straight to the sink. With 8000 bytes held, 300 more
// first empty the buffer and are then held themselves. A direct write cannot overtake held bytes:
// at kBufferLen or more, the sum exceeds the limit whenever the buffer is not empty. flushed_
// grows with each hand-over, so positions stay right.
void BlockSequenceWriter::write(std::span<const uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferLen) {
    sink_->write_all(buffer_);
    flushed_ += buffer_.size();
    buffer_.clear();
  }
  if (bytes.size() >= kBufferLen) {
    sink_->write_all(bytes);
    flushed_ += bytes.size();
  } else {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }
}

void BlockSequenceWriter::write_u32(uint32_t value) {
  uint8_t bytes[4];
  kerrix_common::store_le<uint32_t>(bytes, value);
  write(bytes);
}

void BlockSequenceWriter::write_u64(uint64_t value) {
  uint8_t bytes[8];
  kerrix_common::store_le<uint64_t>(bytes, value);
  write(bytes);
}

}  // namespace kerrix_sstable
