// Writes a sorted string table: byte-string keys in strictly increasing byte order, one
// value each, as prefix-coded blocks of about 4,000 key bytes (zstd-compressed when that
// makes a block above 2,048 bytes smaller), then the block index and the footer.
//
//   kerrix_common::VecWriter out;
//   Writer<RangeValueWriter> writer(out);
//   writer.insert("body\0s", {0, 120});
//   writer.insert("title\0s", {120, 200});
//   std::move(writer).finish();
//
// Format: docs/kerrix-sstable.md. Keys out of order and values a value writer refuses are
// caller errors that stop the process ("Keys should be increasing. ([..] > [..])",
// "assertion failed: &left[..] < right"). Write errors of the sink are thrown as IoError;
// after one the writer is of no further use. Only `finish` makes a readable table. A
// writer belongs to one thread; the sink must outlive it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kerrix_common/byte_range.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_sstable/block_address.h"
#include "kerrix_sstable/value_kinds.h"

namespace kerrix_sstable {

inline constexpr size_t kBlockKeySectionLen = 4000;
inline constexpr size_t kMaxRawBlockBody = 2048;
inline constexpr int kZstdLevel = 3;

// The key side of a table writer: key order, key sections, block framing, the block index
// and the footer. Writer adds the values.
class BlockSequenceWriter {
 public:
  explicit BlockSequenceWriter(kerrix_common::ByteWriter& sink);
  BlockSequenceWriter(const BlockSequenceWriter&) = delete;
  BlockSequenceWriter& operator=(const BlockSequenceWriter&) = delete;
  ~BlockSequenceWriter();

  // Checks the order, appends the key to the pending block and counts it.
  void add_key(std::string_view key);
  // True once the pending key section is longer than kBlockKeySectionLen.
  [[nodiscard]] bool block_full() const { return key_section_.size() > kBlockKeySectionLen; }
  // Writes the pending block with its value section and records its index entry; none
  // when the block holds no key.
  std::optional<kerrix_common::ByteRange> flush_block(std::span<const uint8_t> values);
  // Writes the pending block, the terminator, the index and the footer, and flushes the sink.
  void finish(std::span<const uint8_t> values);

  [[nodiscard]] uint64_t num_terms() const { return num_terms_; }

 private:
  struct CompressionContext;

  void write(std::span<const uint8_t> bytes);
  void write_u32(uint32_t value);
  void write_u64(uint64_t value);
  [[nodiscard]] uint64_t offset() const { return flushed_ + buffer_.size(); }
  // Writes the key map and the block-address store; returns the key map's length.
  uint64_t write_index();

  kerrix_common::ByteWriter* sink_;
  std::vector<uint8_t> buffer_;
  uint64_t flushed_ = 0;
  std::string previous_key_;
  std::vector<uint8_t> key_section_;
  std::vector<uint8_t> body_;
  std::vector<BlockIndexEntry> block_index_;
  uint64_t num_terms_ = 0;
  uint64_t block_first_ordinal_ = 0;
  std::unique_ptr<CompressionContext> zstd_;
};

template <typename Values>
class Writer {
 public:
  using Value = typename Values::Value;

  explicit Writer(kerrix_common::ByteWriter& sink) : blocks_(sink) {}

  void insert(std::string_view key, const Value& value) {
    blocks_.add_key(key);
    values_.write(value);
    if (blocks_.block_full()) blocks_.flush_block(take_values());
  }
  void finish() && { blocks_.finish(take_values()); }

  [[nodiscard]] uint64_t num_terms() const { return blocks_.num_terms(); }

 private:
  std::span<const uint8_t> take_values() {
    scratch_.clear();
    values_.serialize_block(scratch_);
    values_.clear();
    return scratch_;
  }

  BlockSequenceWriter blocks_;
  Values values_;
  std::vector<uint8_t> scratch_;
};

}  // namespace kerrix_sstable
