// Columns of 128-bit values (IPv6 addresses as big-endian numbers), stored as the bit-packed
// codes of a compact space (compact_space.h). docs/kerrix-u128-column-values.md describes
// the bytes.
//
//   write_u128_column_values(SpanIterable<u128>(values), out);
//   auto values = open_u128_column_values(bytes);     // the 128-bit values
//   auto codes = open_u128_as_compact_u64(bytes);     // their codes, which grow with them
//
// Opening checks every length and width against the bytes and throws IoError for damage;
// an opened reader never reads outside its bytes, and an index at or past `value_count`
// reads as the minimum. Readers are immutable and thread-safe.
#pragma once

#include <memory>

#include "kerrix_bitpacker/bit_unpacker.h"
#include "kerrix_columnar/column_values/column_values.h"
#include "kerrix_columnar/column_values/compact_space.h"
#include "kerrix_columnar/column_values/mapped_column_values.h"
#include "kerrix_columnar/column_values/monotonic_mapping.h"
#include "kerrix_columnar/iterable.h"
#include "kerrix_common/byte_writer.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix_columnar {

struct CompactSpaceCompressor {
  CompactSpace space;
  u128 min_value = 0;
  u128 max_value = 0;
  uint32_t num_vals = 0;
  uint32_t num_bits = 0;

  // One walk over the values.
  [[nodiscard]] static CompactSpaceCompressor train(const Iterable<u128>& values);
};

// Walks the values twice. A value the second walk yields that the first did not: IoError
// InvalidData "Could not convert value to compact_space. This is a bug.". Sink errors
// pass through.
void write_u128_column_values(const Iterable<u128>& values, kerrix_common::ByteWriter& out);

class CompactSpaceDecompressor final : public ColumnValues<u128> {
 public:
  // Opens the codes, footer and footer length (the bytes after the codec byte).
  [[nodiscard]] static CompactSpaceDecompressor open(kerrix_common::OwnedBytes bytes);

  [[nodiscard]] uint32_t code(uint32_t index) const {
    return static_cast<uint32_t>(unpacker_.get(index, codes_.as_slice()));
  }
  [[nodiscard]] u128 get_val(uint32_t index) const final {
    if (index >= num_vals_) return min_value_;
    return space_.decode(code(index));
  }
  void row_ids_in_value_range(u128 lower, u128 upper, RowRange rows, std::vector<uint32_t>& hits) const override;
  [[nodiscard]] u128 min_value() const override { return min_value_; }
  [[nodiscard]] u128 max_value() const override { return max_value_; }
  [[nodiscard]] uint32_t value_count() const override { return num_vals_; }

  [[nodiscard]] const CompactSpace& space() const { return space_; }
  [[nodiscard]] uint32_t num_bits() const { return unpacker_.num_bits(); }
  // The rows of `rows` (end clamped to the values) whose code lies in [lower, upper].
  void row_ids_in_code_range(uint64_t lower, uint64_t upper, RowRange rows, std::vector<uint32_t>& hits) const;

 private:
  CompactSpaceDecompressor(kerrix_common::OwnedBytes codes, CompactSpace space, u128 min_value, u128 max_value,
                           uint32_t num_vals, kerrix_bitpacker::BitUnpacker unpacker)
      : codes_(std::move(codes)),
        space_(std::move(space)),
        min_value_(min_value),
        max_value_(max_value),
        num_vals_(num_vals),
        unpacker_(unpacker) {}

  kerrix_common::OwnedBytes codes_;
  CompactSpace space_;
  u128 min_value_;
  u128 max_value_;
  uint32_t num_vals_;
  kerrix_bitpacker::BitUnpacker unpacker_;
};

// The codes themselves as u64 values; bounds are the codes of the minimum and maximum.
class CompactSpaceU64Accessor final : public ColumnValues<uint64_t> {
 public:
  explicit CompactSpaceU64Accessor(CompactSpaceDecompressor values);

  [[nodiscard]] uint64_t get_val(uint32_t index) const final {
    if (index >= values_.value_count()) return min_code_;
    return values_.code(index);
  }
  void row_ids_in_value_range(uint64_t lower, uint64_t upper, RowRange rows,
                              std::vector<uint32_t>& hits) const override {
    values_.row_ids_in_code_range(lower, upper, rows, hits);
  }
  [[nodiscard]] uint64_t min_value() const override { return min_code_; }
  [[nodiscard]] uint64_t max_value() const override { return max_code_; }
  [[nodiscard]] uint32_t value_count() const override { return values_.value_count(); }

 private:
  CompactSpaceDecompressor values_;
  uint64_t min_code_;
  uint64_t max_code_;
};

using Ipv6ColumnValues = MappedColumnValues<U128AsIpv6, CompactSpaceDecompressor>;

// Open [VInt num_vals][codec byte 1][codes, footer, footer length]. Codec byte missing:
// IoError UnexpectedEof; other than 1: InvalidData "Unknown code `{code}.`".
[[nodiscard]] std::shared_ptr<const ColumnValues<u128>> open_u128_column_values(kerrix_common::OwnedBytes bytes);
[[nodiscard]] std::shared_ptr<const ColumnValues<uint64_t>> open_u128_as_compact_u64(
    kerrix_common::OwnedBytes bytes);
[[nodiscard]] std::shared_ptr<const ColumnValues<Ipv6Addr>> open_u128_as_ipv6(kerrix_common::OwnedBytes bytes);

}  // namespace kerrix_columnar
