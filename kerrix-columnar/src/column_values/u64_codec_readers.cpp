/*
 * Opens serialized 64-bit columns for reading and answers value range queries on bitpacked ones.
 * Each load strips the statistics header from the front, obtains the line and bit width where the
 * codec has them, and keeps the packed bytes. Sizes are compared with the row count before a
 * column is built, so that truncated data ends in an IoError at load time. The layouts and the
 * width rule must match what the estimators write.
 */
#include "kerrix_columnar/column_values/u64_codec_readers.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::VInt;

// Reads the statistics header from the front of `bytes` and drops it.
ValueStats read_stats(OwnedBytes& bytes) {
  std::span<const uint8_t> data = bytes.as_slice();
  const ValueStats stats = ValueStats::deserialize(data);
  // deserialize shortens the span as it reads, so the difference in length is the size of the
  // header: 100 bytes before and 90 after mean that 10 are dropped.
  bytes.drop_front(bytes.len() - data.size());
  return stats;
}

// A line and its width byte, as the linear body and the block table store them.
struct LineAndWidth {
  Line line;
  BitUnpacker unpacker;
};

LineAndWidth read_line_and_width(std::span<const uint8_t>& data) {
  Line line;
  line.slope = VInt::deserialize(data);
  line.intercept = VInt::deserialize(data);
  // Calling front on an empty span is undefined, so a missing width byte must be caught first.
  if (data.empty()) throw kerrix_common::unexpected_eof();
  const uint8_t width = data.front();
  data = data.subspan(1);
  return {line, BitUnpacker(width)};
}

void check_packed_len(uint64_t available, uint64_t num_values, uint32_t num_bits, std::string_view what) {
  const uint64_t needed = BitUnpacker::packed_len(num_values, num_bits);
  if (available < needed) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("{} values of {} bits need {} bytes of {}, found {}", num_values, num_bits, needed,
                              what, available));
  }
}

}  // namespace

BitpackedColumnValues BitpackedColumnValues::load(OwnedBytes bytes) {
  const ValueStats stats = read_stats(bytes);
  // The width is not in the data. It comes from the same bits_needed rule the writer used, so
  // changing that rule would make existing columns unreadable.
  const BitUnpacker unpacker(bits_needed(stats.amplitude()));
  check_packed_len(bytes.len(), stats.num_rows, unpacker.num_bits(), "packed data");
  return BitpackedColumnValues(std::move(bytes), stats, unpacker);
}

// Translates the value range into a range of packed codes, rounding the lower bound up and the
// upper bound down. With a minimum of 10 and a gcd of 5, the range 12 to 23 becomes codes 1 to 2,
// which are the values 15 and 20. For 11 to 14 the codes are 1 to 0, and no row matches.
void BitpackedColumnValues::row_ids_in_value_range(uint64_t lower, uint64_t upper, RowRange rows,
                                                   std::vector<uint32_t>& hits) const {
  hits.clear();
  // Leaving here when upper is below the minimum also keeps the later subtraction from wrapping.
  // hits is already cleared, so the caller gets an empty result.
  if (lower > upper || upper < stats_.min_value || stats_.max_value < lower) return;
  uint64_t packed_lower = 0;
  if (lower > stats_.min_value) {
    const uint64_t above = lower - stats_.min_value;
    packed_lower = above / stats_.gcd + (above % stats_.gcd != 0 ? 1 : 0);
  }
  const uint64_t packed_upper = (upper - stats_.min_value) / stats_.gcd;
  const uint32_t end = std::min(rows.end, stats_.num_rows);
  if (rows.start >= end || packed_lower > packed_upper) return;
  unpacker_.get_ids_for_value_range(packed_lower, packed_upper, rows.start, end, data_.as_slice(), hits);
}

LinearColumnValues LinearColumnValues::load(OwnedBytes bytes) {
  const ValueStats stats = read_stats(bytes);
  std::span<const uint8_t> data = bytes.as_slice();
  const auto [line, unpacker] = read_line_and_width(data);
  bytes.drop_front(bytes.len() - data.size());
  check_packed_len(bytes.len(), stats.num_rows, unpacker.num_bits(), "packed data");
  return LinearColumnValues(std::move(bytes), stats, line, unpacker);
}

BlockwiseLinearColumnValues BlockwiseLinearColumnValues::load(OwnedBytes bytes) {
  const ValueStats stats = read_stats(bytes);
  if (bytes.len() < 4) {
    throw IoError(IoErrorKind::InvalidData, fmt::format("blockwise linear values of {} bytes lack the block table length",
                                                        bytes.len()));
  }
  // Held in 64 bits so that adding 4 to a damaged length cannot wrap and slip past the check.
  const uint64_t table_len = kerrix_common::load_u32_le(bytes.data() + bytes.len() - 4);
  if (table_len + 4 > bytes.len()) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("block table of {} bytes exceeds the {} bytes before it", table_len, bytes.len() - 4));
  }
  const size_t packed_len = bytes.len() - 4 - table_len;
  std::span<const uint8_t> table = bytes.as_slice().subspan(packed_len, table_len);

  const uint64_t num_blocks = (uint64_t{stats.num_rows} + kLinearBlockLen - 1) / kLinearBlockLen;
  // Every entry takes at least 3 bytes: a count beyond that is damage, not a reason to reserve.
  if (num_blocks * 3 > table_len) {
    throw IoError(IoErrorKind::InvalidData,
                  fmt::format("{} rows need {} blocks, more than a block table of {} bytes holds", stats.num_rows,
                              num_blocks, table_len));
  }
  auto blocks = std::make_shared<std::vector<BlockMeta>>();
  blocks->reserve(num_blocks);
  uint64_t data_start = 0;
  for (uint64_t b = 0; b < num_blocks; ++b) {
    const auto [line, unpacker] = read_line_and_width(table);
    const uint64_t block_rows = std::min<uint64_t>(kLinearBlockLen, stats.num_rows - b * kLinearBlockLen);
    // Must come before the subtraction below, which would wrap to a huge length if the start lay
    // past the end.
    if (data_start > packed_len) {
      throw IoError(IoErrorKind::InvalidData, fmt::format("block {} starts at byte {} beyond the {} packed bytes", b,
                                                          data_start, packed_len));
    }
    check_packed_len(packed_len - data_start, block_rows, unpacker.num_bits(), fmt::format("block {}", b));
    blocks->push_back(BlockMeta{line, unpacker, data_start});
    // 512 values of w bits fill 64 * w bytes, so a full block ends on a byte boundary and the next
    // one starts right there.
    data_start += uint64_t{64} * unpacker.num_bits();
  }
  const auto [packed, rest] = std::move(bytes).split(packed_len);
  return BlockwiseLinearColumnValues(packed, stats, std::move(blocks));
}

}  // namespace kerrix_columnar
