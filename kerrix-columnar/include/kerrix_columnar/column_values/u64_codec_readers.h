// Readers of the three u64 codecs, each loaded from the codec's bytes (after the codec
// byte) and read through ColumnValues<uint64_t>. docs/kerrix-column-values.md describes
// the bytes.
//
//   BitpackedColumnValues reader = BitpackedColumnValues::load(bytes);
//   uint64_t v = reader.get_val(3);
//
// `load` checks every length and width against the bytes and throws IoError InvalidData
// (UnexpectedEof for a missing width byte) for damaged input; a loaded reader never reads
// outside its bytes. An index at or past `value_count` reads as the minimum.
// Readers are immutable; copies share the bytes.
#pragma once

#include <memory>
#include <vector>

#include "kerrix_bitpacker/bit_unpacker.h"
#include "kerrix_columnar/column_values/column_values.h"
#include "kerrix_columnar/column_values/line.h"
#include "kerrix_columnar/column_values/value_stats.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_columnar {

using kerrix_bitpacker::BitUnpacker;
using kerrix_common::OwnedBytes;

// Every value stored as (value - min_value) / gcd in `bits_needed(amplitude)` bits.
class BitpackedColumnValues final : public ColumnValues<uint64_t> {
 public:
  [[nodiscard]] static BitpackedColumnValues load(OwnedBytes bytes);

  [[nodiscard]] uint64_t get_val(uint32_t index) const final {
    if (index >= stats_.num_rows) return stats_.min_value;
    return stats_.min_value + stats_.gcd * unpacker_.get(index, data_.as_slice());
  }
  // Moves the bounds into packed units once and filters the packed numbers.
  void row_ids_in_value_range(uint64_t lower, uint64_t upper, RowRange rows,
                              std::vector<uint32_t>& hits) const override;
  [[nodiscard]] uint64_t min_value() const override { return stats_.min_value; }
  [[nodiscard]] uint64_t max_value() const override { return stats_.max_value; }
  [[nodiscard]] uint32_t value_count() const override { return stats_.num_rows; }

  [[nodiscard]] const ValueStats& stats() const { return stats_; }
  [[nodiscard]] uint32_t num_bits() const { return unpacker_.num_bits(); }

 private:
  BitpackedColumnValues(OwnedBytes data, ValueStats stats, BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), unpacker_(unpacker) {}

  OwnedBytes data_;
  ValueStats stats_;
  BitUnpacker unpacker_;
};

// One line through the whole column; every value stored as its distance above the line.
class LinearColumnValues final : public ColumnValues<uint64_t> {
 public:
  [[nodiscard]] static LinearColumnValues load(OwnedBytes bytes);

  [[nodiscard]] uint64_t get_val(uint32_t index) const final {
    if (index >= stats_.num_rows) return stats_.min_value;
    return line_.eval(index) + unpacker_.get(index, data_.as_slice());
  }
  [[nodiscard]] uint64_t min_value() const override { return stats_.min_value; }
  [[nodiscard]] uint64_t max_value() const override { return stats_.max_value; }
  [[nodiscard]] uint32_t value_count() const override { return stats_.num_rows; }

  [[nodiscard]] const ValueStats& stats() const { return stats_; }
  [[nodiscard]] const Line& line() const { return line_; }
  [[nodiscard]] uint32_t num_bits() const { return unpacker_.num_bits(); }

 private:
  LinearColumnValues(OwnedBytes data, ValueStats stats, Line line, BitUnpacker unpacker)
      : data_(std::move(data)), stats_(stats), line_(line), unpacker_(unpacker) {}

  OwnedBytes data_;
  ValueStats stats_;
  Line line_;
  BitUnpacker unpacker_;
};

inline constexpr uint32_t kLinearBlockLen = 512;

struct BlockMeta {
  Line line;
  BitUnpacker unpacker{0};
  uint64_t data_start = 0;  // byte offset of the block's residuals in the packed area
};

// The values reduced by min_value and divided by gcd, in blocks of 512 with a line and a
// width each.
class BlockwiseLinearColumnValues final : public ColumnValues<uint64_t> {
 public:
  [[nodiscard]] static BlockwiseLinearColumnValues load(OwnedBytes bytes);

  [[nodiscard]] uint64_t get_val(uint32_t index) const final {
    if (index >= stats_.num_rows) return stats_.min_value;
    const BlockMeta& block = (*blocks_)[index / kLinearBlockLen];
    const uint32_t in_block = index % kLinearBlockLen;
    const uint64_t packed = block.unpacker.get(in_block, data_.as_slice().subspan(block.data_start));
    return stats_.min_value + stats_.gcd * (block.line.eval(in_block) + packed);
  }
  [[nodiscard]] uint64_t min_value() const override { return stats_.min_value; }
  [[nodiscard]] uint64_t max_value() const override { return stats_.max_value; }
  [[nodiscard]] uint32_t value_count() const override { return stats_.num_rows; }

  [[nodiscard]] const ValueStats& stats() const { return stats_; }
  [[nodiscard]] const std::vector<BlockMeta>& blocks() const { return *blocks_; }

 private:
  BlockwiseLinearColumnValues(OwnedBytes data, ValueStats stats, std::shared_ptr<const std::vector<BlockMeta>> blocks)
      : data_(std::move(data)), stats_(stats), blocks_(std::move(blocks)) {}

  OwnedBytes data_;
  ValueStats stats_;
  std::shared_ptr<const std::vector<BlockMeta>> blocks_;
};

}  // namespace kerrix_columnar
