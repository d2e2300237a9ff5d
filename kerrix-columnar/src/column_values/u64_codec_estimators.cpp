/*
 * Predicts how many bytes a column of 64-bit values would take under one of three codecs, and
 * writes the column with that codec. An estimator first gets the values one by one in row order
 * through collect, then one call of finalize; after that estimate gives the size, and serialize
 * walks the values a second time to write them. Both take the ValueStats of the same values. The
 * linear codecs pack distances from fitted lines, so they keep running bounds or byte sums during
 * the first walk, while the bitpacked one needs nothing but the statistics.
 */
#include "kerrix_columnar/column_values/u64_codec_estimators.h"

#include <bit>
#include <cmath>
#include <vector>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_columnar/column_values/line.h"
#include "kerrix_columnar/column_values/u64_codec_readers.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {
namespace {

using kerrix_bitpacker::BitPacker;
using kerrix_common::ByteWriter;
using kerrix_common::VInt;

uint64_t packed_bytes(uint64_t num_values, uint32_t num_bits) {
  return BitUnpacker::packed_len(num_values, num_bits);
}

class BitpackedEstimator final : public ColumnCodecEstimator {
 public:
  void collect(uint64_t) override {}
  void finalize() override {}
  std::optional<uint64_t> estimate(const ValueStats& stats) const override {
    // The width is not written, since the reader derives it from the amplitude in the header.
    // Header and packed data are therefore the whole size.
    return stats.num_bytes() + packed_bytes(stats.num_rows, bits_needed(stats.amplitude()));
  }
  void serialize(const ValueStats& stats, ValueIterator<uint64_t>& values, ByteWriter& out) const override {
    stats.serialize(out);
    const uint32_t num_bits = bits_needed(stats.amplitude());
    // A value is stored as (value - min) / gcd: with a minimum of 10 and a gcd of 5, the value 30
    // is packed as 4.
    const ExactDivider divider(stats.gcd);
    BitPacker packer;
    while (const auto value = values.next()) packer.write(divider.divide_exact(*value - stats.min_value), num_bits, out);
    packer.close(out);
  }
};

// The key of a value against the line: its residual moved by 2^63 - 1, so that the
// smallest and largest key bound every residual.
constexpr uint64_t kKeyShift = (uint64_t{1} << 63) - 1;

class LinearEstimator final : public ColumnCodecEstimator {
 public:
  LinearEstimator() { buffer_.reserve(kLinearBlockLen); }

  // Holds back the first kLinearBlockLen values, fits the line to them and replays them, so that
  // they are measured like the later ones. A column with fewer values never gets a line, and
  // estimate then returns nullopt.
  void collect(uint64_t value) override {
    if (line_) {
      collect_with_line(value);
      return;
    }
    buffer_.push_back(value);
    if (buffer_.size() < kLinearBlockLen) return;
    line_ = Line::fit(buffer_);
    for (const uint64_t buffered : buffer_) collect_with_line(buffered);
    buffer_.clear();
  }
  void finalize() override {
    // Lowers or raises the line so that the smallest residual becomes 0. With residuals from -3 to
    // 5, min_key_ - kKeyShift is -3 in wrapping arithmetic, the stored residuals run from 0 to 8,
    // and 4 bits hold them. A second call would move the line again.
    if (line_) line_->intercept += min_key_ - kKeyShift;
  }
  std::optional<uint64_t> estimate(const ValueStats& stats) const override {
    if (!line_) return std::nullopt;
    return stats.num_bytes() + VInt::serialized_len(line_->slope) + VInt::serialized_len(line_->intercept) + 1 +
           packed_bytes(stats.num_rows, bits_needed(max_key_ - min_key_));
  }
  void serialize(const ValueStats& stats, ValueIterator<uint64_t>& values, ByteWriter& out) const override {
    if (!line_) kerrix_common::fatal("the linear codec needs a fitted line to write");
    stats.serialize(out);
    VInt::serialize(line_->slope, out);
    VInt::serialize(line_->intercept, out);
    const uint32_t num_bits = bits_needed(max_key_ - min_key_);
    out.write_byte(static_cast<uint8_t>(num_bits));
    BitPacker packer;
    // Residuals are taken from the raw values, without minimum or gcd, because collect_with_line
    // measured the width that way.
    uint32_t position = 0;
    while (const auto value = values.next()) packer.write(*value - line_->eval(position++), num_bits, out);
    packer.close(out);
  }

 private:
  void collect_with_line(uint64_t value) {
    // A value just below the line has a residual that wraps to nearly 2^64. The shift places it
    // next to the small positive ones, so max_key_ - min_key_ is the real spread.
    const uint64_t key = value - line_->eval(position_++) + kKeyShift;
    min_key_ = std::min(min_key_, key);
    max_key_ = std::max(max_key_, key);
  }

  std::optional<Line> line_;
  std::vector<uint64_t> buffer_;
  uint64_t min_key_ = UINT64_MAX;
  uint64_t max_key_ = 0;
  uint32_t position_ = 0;
};

// The block's line and the width of its largest residual.
struct FittedBlock {
  Line line;
  uint32_t num_bits = 0;
};

FittedBlock fit_block(std::span<const uint64_t> values) {
  FittedBlock block{Line::fit(values), 0};
  uint64_t max_residual = 0;
  // The difference is unsigned: a value below its line would wrap to a huge residual and force a
  // width of 64 bits, which still restores it exactly.
  for (uint32_t i = 0; i < values.size(); ++i) max_residual = std::max(max_residual, values[i] - block.line.eval(i));
  block.num_bits = bits_needed(max_residual);
  return block;
}

class BlockwiseLinearEstimator final : public ColumnCodecEstimator {
 public:
  BlockwiseLinearEstimator() { block_.reserve(kLinearBlockLen); }

  void collect(uint64_t value) override {
    block_.push_back(value);
    if (block_.size() == kLinearBlockLen) flush_block();
  }
  void finalize() override {
    if (!block_.empty()) flush_block();
  }
  std::optional<uint64_t> estimate(const ValueStats& stats) const override {
    // The 4 bytes are the table length that serialize writes at the very end.
    uint64_t estimate = stats.num_bytes() + 4 + meta_bytes_ + data_bytes_;
    if (stats.gcd >= 2) {
      // The blocks were measured on undivided values; dividing by the gcd saves about
      // log2(gcd) bits per value.
      const auto log2_gcd = static_cast<float>(std::bit_width(stats.gcd) - 1);
      // With a gcd of 1000 the bit width is 10, so 9 bits per value are counted as saved; for 1000
      // rows that is 1125 bytes.
      const auto saved = static_cast<uint64_t>(std::floor(log2_gcd * static_cast<float>(stats.num_rows) * 0.125f));
      estimate = saved < estimate ? estimate - saved : 0;
    }
    return estimate;
  }
  void serialize(const ValueStats& stats, ValueIterator<uint64_t>& values, ByteWriter& out) const override {
    stats.serialize(out);
    const ExactDivider divider(stats.gcd);
    kerrix_common::VecWriter table;
    BitPacker packer;
    std::vector<uint64_t> block;
    block.reserve(kLinearBlockLen);
    uint64_t num_blocks = 0;
    // Packs one block at its own width and notes its line in the table. The packer is not closed
    // between blocks, because the reader finds the next block by a fixed step of 64 bytes per bit
    // of width.
    const auto write_block = [&] {
      const FittedBlock fitted = fit_block(block);
      for (uint32_t i = 0; i < block.size(); ++i) packer.write(block[i] - fitted.line.eval(i), fitted.num_bits, out);
      VInt::serialize(fitted.line.slope, table);
      VInt::serialize(fitted.line.intercept, table);
      table.write_byte(static_cast<uint8_t>(fitted.num_bits));
      block.clear();
      ++num_blocks;
    };
    while (const auto value = values.next()) {
      block.push_back(divider.divide_exact(*value - stats.min_value));
      if (block.size() == kLinearBlockLen) write_block();
    }
    if (!block.empty()) write_block();
    // The reader computes the number of blocks from num_rows alone, so the table must hold exactly
    // that many entries.
    if (num_blocks != (uint64_t{stats.num_rows} + kLinearBlockLen - 1) / kLinearBlockLen) {
      kerrix_common::fatal("the second walk over the values yielded another number of values");
    }
    // Bits still held by the packer have to go out before the table follows in the same writer.
    packer.close(out);
    out.write_all(table.bytes());
    uint8_t table_len[4];
    kerrix_common::store_le<uint32_t>(table_len, static_cast<uint32_t>(table.bytes().size()));
    out.write_all(std::span<const uint8_t>(table_len, 4));
  }

 private:
  void flush_block() {
    const FittedBlock fitted = fit_block(block_);
    data_bytes_ += packed_bytes(block_.size(), fitted.num_bits);
    meta_bytes_ += 1 + VInt::serialized_len(fitted.line.slope) + VInt::serialized_len(fitted.line.intercept);
    block_.clear();
  }

  std::vector<uint64_t> block_;
  uint64_t data_bytes_ = 0;
  uint64_t meta_bytes_ = 0;
};

}  // namespace

std::unique_ptr<ColumnCodecEstimator> make_estimator(CodecType codec) {
  switch (codec) {
    case CodecType::Bitpacked: return std::make_unique<BitpackedEstimator>();
    case CodecType::Linear: return std::make_unique<LinearEstimator>();
    case CodecType::BlockwiseLinear: return std::make_unique<BlockwiseLinearEstimator>();
  }
  kerrix_common::fatal("unknown codec type");
}

}  // namespace kerrix_columnar
