/*
 * Stores a block's byte ranges as one list of border offsets, and reads them back. It works
 * because each range must start where the one before it ended, so n ranges need only n + 1
 * numbers, written as differences.
 */
#include "kerrix_sstable/value_kinds.h"

#include <fmt/format.h>

#include "kerrix_common/fatal.h"
#include "kerrix_sstable/block_format.h"

namespace kerrix_sstable {

void RangeValueWriter::write(const kerrix_common::ByteRange& range) {
  if (range.end < range.start) kerrix_common::fatal("assertion failed: range.start <= range.end");
  // The first range contributes both of its ends, each later one only its end.
  if (offsets_.empty()) {
    offsets_.push_back(range.start);
  } else if (offsets_.back() != range.start) {
    kerrix_common::fatal(
        fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", offsets_.back(), range.start));
  }
  offsets_.push_back(range.end);
}

void RangeValueWriter::serialize_block(std::vector<uint8_t>& out) const {
  // The ranges 0 to 10 and 10 to 25 give the offsets 0, 10, 25 and are written as 3, 0, 10, 15.
  // Without ranges only the count 0 is written.
  append_leb128(offsets_.size(), out);
  uint64_t previous = 0;
  for (uint64_t offset : offsets_) {
    append_leb128(offset - previous, out);
    previous = offset;
  }
}

void RangeValueReader::load(std::span<const uint8_t>& in) {
  ranges_.clear();
  const uint64_t count = read_leb128(in);
  // Every number takes at least one byte: a count beyond the bytes is corrupt, and nothing
  // is reserved from it.
  if (count > in.size()) throw corruption_error();
  uint64_t previous = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t difference = read_leb128(in);
    if (difference > UINT64_MAX - previous) throw corruption_error();
    const uint64_t offset = previous + difference;
    // The first offset only opens the first range; each later one closes a range.
    if (i > 0) ranges_.push_back({previous, offset});
    previous = offset;
  }
}

}  // namespace kerrix_sstable
