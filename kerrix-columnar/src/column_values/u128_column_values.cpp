/*
 * Stores 128-bit values as bit-packed codes of a compact space and reads them back. Writing walks
 * the values twice: train builds the space from the distinct values, then each value is encoded
 * and packed, and a footer describing the space follows. Opening skips the header and finds the
 * footer from the end of the bytes. Queries by value become queries by code, which works because
 * codes rise with the values.
 */
#include "kerrix_columnar/column_values/u128_column_values.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_common/binary_serializable.h"
#include "kerrix_common/counting_writer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;
using kerrix_common::VInt;
using kerrix_common::VIntU128;

constexpr uint8_t kCompactSpaceCode = 1;

[[noreturn]] void throw_damaged(const std::string& what) {
  throw IoError(IoErrorKind::InvalidData, fmt::format("Damaged 128-bit column values: {}", what));
}

// Drops the header: VInt num_vals, then the codec byte.
OwnedBytes skip_header(OwnedBytes bytes) {
  std::span<const uint8_t> data = bytes.as_slice();
  (void)VInt::deserialize(data);
  if (data.empty()) throw kerrix_common::unexpected_eof();
  if (data.front() != kCompactSpaceCode) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("Unknown code `{}.`", data.front()));
  }
  // data now starts at the codec byte, so the difference in length is the size of the VInt, and
  // one more byte drops the codec.
  return bytes.slice_from(bytes.len() - data.size() + 1);
}

}  // namespace

// Holds the distinct values in an ordered set, so memory grows with their number, while num_vals
// counts duplicates as well.
CompactSpaceCompressor CompactSpaceCompressor::train(const Iterable<u128>& values) {
  std::set<u128> distinct;
  uint32_t num_vals = 0;
  const auto walk = values.boxed_iter();
  while (const auto value = walk->next()) {
    distinct.insert(*value);
    ++num_vals;
  }
  CompactSpaceCompressor compressor;
  compressor.num_vals = num_vals;
  if (!distinct.empty()) {
    compressor.min_value = *distinct.begin();
    compressor.max_value = *distinct.rbegin();
  }
  compressor.space = get_compact_space(distinct, num_vals, kRangeCostBits);
  compressor.num_bits = compressor.space.num_bits();
  const std::optional<uint32_t> max_code = compressor.space.encode(compressor.max_value).code();
  if (!max_code) kerrix_common::fatal("could not convert max value to compact space");
  // The code width is taken from the amplitude, so it is wide enough only if the maximum value has
  // the highest code.
  if (*max_code != compressor.space.amplitude()) kerrix_common::fatal("assertion failed: max code == amplitude");
  return compressor;
}

// Both walks must give the same values, because the space is built from the first and used for the
// second.
void write_u128_column_values(const Iterable<u128>& values, kerrix_common::ByteWriter& out) {
  const CompactSpaceCompressor compressor = CompactSpaceCompressor::train(values);
  VInt::serialize(compressor.num_vals, out);
  out.write_byte(kCompactSpaceCode);

  kerrix_bitpacker::BitPacker packer;
  const auto walk = values.boxed_iter();
  while (const auto value = walk->next()) {
    const std::optional<uint32_t> code = compressor.space.encode(*value).code();
    // A value from the training walk always has a code, so this is reached only if the second walk
    // gives a value that lies in a cut gap.
    if (!code) throw IoError(IoErrorKind::InvalidData, "Could not convert value to compact_space. This is a bug.");
    packer.write(*code, compressor.num_bits, out);
  }
  // The codes have to be finished before the footer goes to the same output.
  packer.close(out);

  kerrix_common::CountingWriter<kerrix_common::ByteWriter*> footer(&out);
  kerrix_common::serialize(uint64_t{0}, footer);
  VIntU128::serialize(compressor.min_value, footer);
  VIntU128::serialize(compressor.max_value, footer);
  VIntU128::serialize(compressor.num_vals, footer);
  footer.write_byte(static_cast<uint8_t>(compressor.num_bits));
  const auto& ranges = compressor.space.ranges();
  VInt::serialize(ranges.size(), footer);
  u128 previous_end = 0;
  for (const CompactRange& range : ranges) {
    // A start is stored as the distance from the previous end, and an end as the distance from its
    // start. Ranges 10 to 20 and 50 to 52 become 10, 10, 30, 2.
    VIntU128::serialize(range.value_start - previous_end, footer);
    VIntU128::serialize(range.value_end - range.value_start, footer);
    previous_end = range.value_end;
  }
  // Written to out directly, so the length does not count itself. Its fixed four bytes at the very
  // end let a reader locate the footer.
  kerrix_common::serialize(static_cast<uint32_t>(footer.written_bytes()), out);
}

// Takes the bytes without their header: packed codes, footer, footer length. It is read backwards
// from the length, and what lies before the footer is the codes.
CompactSpaceDecompressor CompactSpaceDecompressor::open(OwnedBytes bytes) {
  if (bytes.len() < 4) throw_damaged(fmt::format("{} bytes hold no footer length", bytes.len()));
  const uint32_t footer_len = kerrix_common::load_u32_le(bytes.data() + bytes.len() - 4);
  if (footer_len > bytes.len() - 4) {
    throw_damaged(fmt::format("a footer of {} bytes is longer than the {} bytes before it", footer_len,
                              bytes.len() - 4));
  }
  const size_t codes_len = bytes.len() - 4 - footer_len;
  std::span<const uint8_t> footer = bytes.as_slice().subspan(codes_len, footer_len);
  (void)kerrix_common::deserialize<uint64_t>(footer);  // flags
  const u128 min_value = VIntU128::deserialize(footer);
  const u128 max_value = VIntU128::deserialize(footer);
  const auto num_vals = static_cast<uint32_t>(VIntU128::deserialize(footer));
  const uint8_t num_bits = kerrix_common::deserialize<uint8_t>(footer);
  if (num_bits > 64) throw_damaged(fmt::format("code width {}", num_bits));
  const kerrix_bitpacker::BitUnpacker unpacker(num_bits);
  const uint64_t num_ranges = VInt::deserialize(footer);
  // Every range takes at least two bytes.
  if (num_ranges > footer.size() / 2) throw_damaged(fmt::format("{} ranges in {} bytes", num_ranges, footer.size()));
  std::vector<CompactRange> ranges;
  ranges.reserve(num_ranges);
  u128 previous_end = 0;
  for (uint64_t i = 0; i < num_ranges; ++i) {
    CompactRange range;
    // Undoes the distances in the order they were written. The first code of each range is not
    // stored, as the CompactSpace constructor derives it from the range lengths.
    range.value_start = previous_end + VIntU128::deserialize(footer);
    range.value_end = range.value_start + VIntU128::deserialize(footer);
    previous_end = range.value_end;
    ranges.push_back(range);
  }
  // The count in the footer is checked against the bytes once, here, before rows are read by that
  // count.
  if (codes_len < kerrix_bitpacker::BitUnpacker::packed_len(num_vals, num_bits)) {
    throw_damaged(fmt::format("{} codes of {} bits do not fit in {} bytes", num_vals, num_bits, codes_len));
  }
  return CompactSpaceDecompressor(bytes.slice(0, codes_len), CompactSpace(std::move(ranges)), min_value, max_value,
                                  num_vals, unpacker);
}

void CompactSpaceDecompressor::row_ids_in_code_range(uint64_t lower, uint64_t upper, RowRange rows,
                                                     std::vector<uint32_t>& hits) const {
  // Cleared before the early return, so a query that matches nothing leaves no hits from an
  // earlier call.
  hits.clear();
  // The requested rows may reach past the column, so they are cut to its row count.
  const uint32_t end = std::min(rows.end, num_vals_);
  if (lower > upper || rows.start >= end) return;
  unpacker_.get_ids_for_value_range(lower, upper, rows.start, end, codes_.as_slice(), hits);
}

// Translates the value bounds to code bounds, moving a bound that lies in a gap inwards to the
// nearest range. With ranges 10 to 20 and 50 to 52, a query for 15 to 30 becomes codes 6 to 11.
void CompactSpaceDecompressor::row_ids_in_value_range(u128 lower, u128 upper, RowRange rows,
                                                      std::vector<uint32_t>& hits) const {
  hits.clear();
  const auto& ranges = space_.ranges();
  if (lower > upper || ranges.empty()) return;
  const EncodeResult low = space_.encode(lower);
  const EncodeResult high = space_.encode(upper);
  // Both bounds lie in the same gap, as 25 and 40 would between those ranges, so no value can
  // match.
  if (!low.covered && !high.covered && low.code_or_position == high.code_or_position) return;
  uint32_t low_code = low.code_or_position;
  if (!low.covered) {
    if (low.code_or_position >= ranges.size()) return;
    low_code = ranges[low.code_or_position].compact_start;
  }
  uint32_t high_code = high.code_or_position;
  if (!high.covered) {
    // Position 0 means the upper bound lies below the first range; there is no range before it to
    // take an end from.
    if (high.code_or_position == 0) return;
    high_code = ranges[high.code_or_position - 1].compact_end();
  }
  row_ids_in_code_range(low_code, high_code, rows, hits);
}

// The bounds are encoded from values_, which must be declared before them.
CompactSpaceU64Accessor::CompactSpaceU64Accessor(CompactSpaceDecompressor values)
    : values_(std::move(values)),
      min_code_(values_.space().encode(values_.min_value()).code_or_position),
      max_code_(values_.space().encode(values_.max_value()).code_or_position) {}

std::shared_ptr<const ColumnValues<u128>> open_u128_column_values(OwnedBytes bytes) {
  return std::make_shared<CompactSpaceDecompressor>(CompactSpaceDecompressor::open(skip_header(std::move(bytes))));
}

// Gives access to the codes instead of the values. Each column has its own space, so codes of
// different columns cannot be compared.
std::shared_ptr<const ColumnValues<uint64_t>> open_u128_as_compact_u64(OwnedBytes bytes) {
  return std::make_shared<CompactSpaceU64Accessor>(CompactSpaceDecompressor::open(skip_header(std::move(bytes))));
}

std::shared_ptr<const ColumnValues<Ipv6Addr>> open_u128_as_ipv6(OwnedBytes bytes) {
  return std::make_shared<Ipv6ColumnValues>(CompactSpaceDecompressor::open(skip_header(std::move(bytes))));
}

}  // namespace kerrix_columnar
