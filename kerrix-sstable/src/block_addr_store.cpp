/*
 * Packs block addresses into groups of up to 128 and rebuilds a single address without decoding
 * its neighbours. On the writing side, write_block_meta gathers addresses until flush_block fits
 * one line to the starts and one to the first ordinals, appends a meta and bit-packs the biased
 * deviations; serialize puts the metas ahead of the entries. On the reading side, open validates
 * the metas, then get and binary_search_ord pick a group and let BlockGroupMeta decode it. Both
 * sides rely on one field order: start 1, ordinal 1, start 2, ordinal 2 and so on, closing with
 * the last block's end.
 */
#include "kerrix_sstable/block_addr_store.h"

#include <algorithm>
#include <bit>

#include "kerrix_bitpacker/bit_packer.h"
#include "kerrix_bitpacker/bit_unpacker.h"
#include "kerrix_common/endian.h"
#include "kerrix_sstable/block_format.h"

namespace kerrix_sstable {

namespace {

constexpr uint32_t kMaxReadableWidth = 56;

// 2^(width - 1): the bias that makes a signed deviation of fewer bits unsigned.
uint64_t bias(uint32_t width) {
  // Width 0 needs its own case because width - 1 would wrap and make the shift undefined. Width 5
  // gives 16, which maps deviations -16 to 15 onto 0 to 31.
  return width == 0 ? 0 : uint64_t{1} << (width - 1);
}

struct Point {
  // Inner position, at least 1 because fit_line divides by it. The value is relative to the
  // group's reference, so the line needs no intercept.
  uint64_t index;
  uint64_t value;
};

struct Line {
  uint32_t slope = 0;
  uint32_t width = 0;
};

// A line through the origin that passes between the points of lowest and of highest
// slope, and the bits that the largest deviation from it needs, sign included.
Line fit_line(std::span<const Point> points) {
  uint32_t lowest_slope = UINT32_MAX;
  uint32_t highest_slope = 0;
  // These defaults serve a group of one block, which has no ordinal points: the divisor becomes 2,
  // the slope 0 and the width 1.
  Point lowest{1, 0};
  Point highest{1, 0};
  for (const Point& point : points) {
    const auto slope = static_cast<uint32_t>(point.value / point.index);
    if (slope <= lowest_slope) {
      lowest_slope = slope;
      lowest = point;
    }
    if (slope >= highest_slope) {
      highest_slope = slope;
      highest = point;
    }
  }
  // Adding the two extreme points' values and indexes gives a slope between theirs, rounded to
  // nearest. For (1,100), (2,210), (3,290) the extremes are (3,290) and (2,210), so the slope is
  // (500 + 2) / 5 = 100; the largest deviation is 10, which takes 4 bits plus one for the sign.
  const uint64_t divisor = lowest.index + highest.index;
  Line line;
  line.slope = static_cast<uint32_t>((lowest.value + highest.value + divisor / 2) / divisor);
  uint64_t deviation = 0;
  for (const Point& point : points) {
    const uint64_t on_line = uint64_t{line.slope} * point.index;
    deviation = std::max(deviation, point.value >= on_line ? point.value - on_line : on_line - point.value);
  }
  uint32_t bits = static_cast<uint32_t>(std::bit_width(deviation));
  if (bits > kMaxReadableWidth) bits = 64;
  line.width = std::min<uint32_t>(bits + 1, 64);
  return line;
}

}  // namespace

void BlockGroupMeta::serialize(std::vector<uint8_t>& out) const {
  const size_t at = out.size();
  out.resize(at + kSerializedLen);
  uint8_t* bytes = out.data() + at;
  kerrix_common::store_le<uint64_t>(bytes, entries_offset);
  kerrix_common::store_le<uint64_t>(bytes + 8, reference_start);
  kerrix_common::store_le<uint64_t>(bytes + 16, reference_ordinal);
  kerrix_common::store_le<uint32_t>(bytes + 24, start_slope);
  kerrix_common::store_le<uint32_t>(bytes + 28, ordinal_slope);
  bytes[32] = ordinal_width;
  bytes[33] = start_width;
  kerrix_common::store_le<uint16_t>(bytes + 34, block_count_minus_one);
}

BlockGroupMeta BlockGroupMeta::deserialize(std::span<const uint8_t> bytes) {
  BlockGroupMeta meta;
  meta.entries_offset = kerrix_common::load_u64_le(bytes.data());
  meta.reference_start = kerrix_common::load_u64_le(bytes.data() + 8);
  meta.reference_ordinal = kerrix_common::load_u64_le(bytes.data() + 16);
  meta.start_slope = kerrix_common::load_u32_le(bytes.data() + 24);
  meta.ordinal_slope = kerrix_common::load_u32_le(bytes.data() + 28);
  meta.ordinal_width = bytes[32];
  meta.start_width = bytes[33];
  meta.block_count_minus_one = kerrix_common::load_le<uint16_t>(bytes.data() + 34);
  return meta;
}

uint64_t BlockGroupMeta::entries_len() const {
  // k starts but only k - 1 ordinals are stored. Three blocks with widths 5 and 3 take 2 * 8 + 5 =
  // 21 bits, hence 3 bytes.
  const uint64_t bits = uint64_t{block_count_minus_one} * (start_width + ordinal_width) + start_width;
  return (bits + 7) / 8;
}

std::optional<BlockAddress> BlockGroupMeta::block_address(std::span<const uint8_t> entries, uint64_t inner) const {
  const uint64_t field_width = uint64_t{start_width} + ordinal_width;
  // The start field of position inner + 1 is the last one read below, so checking where it ends
  // covers the other reads too.
  if (inner > block_count_minus_one || (inner * field_width + start_width + 7) / 8 > entries.size()) {
    return std::nullopt;
  }
  // The arithmetic wraps modulo 2^64, so negative deviations come out right: field 6, slope 100,
  // position 3 and bias 16 give the reference plus 290.
  const auto start_at = [&](uint64_t position) {
    // The start of the block at `position` (its predecessor's end), 1 <= position <= k.
    return reference_start + kerrix_bitpacker::read_bits(entries, (position - 1) * field_width, start_width) +
           uint64_t{start_slope} * position - bias(start_width);
  };
  BlockAddress address;
  address.start = inner == 0 ? reference_start : start_at(inner);
  address.end = start_at(inner + 1);
  address.first_ordinal = inner == 0 ? reference_ordinal : first_ordinal(entries, inner);
  return address;
}

uint64_t BlockGroupMeta::first_ordinal(std::span<const uint8_t> entries, uint64_t inner) const {
  // Skips the earlier start and ordinal pairs and this position's own start. Position 0 has no
  // field, and inner - 1 would wrap for it.
  const uint64_t at = (inner - 1) * (uint64_t{start_width} + ordinal_width) + start_width;
  return reference_ordinal + kerrix_bitpacker::read_bits(entries, at, ordinal_width) +
         uint64_t{ordinal_slope} * inner - bias(ordinal_width);
}

void BlockAddrStoreWriter::write_block_meta(const BlockAddress& address) {
  pending_.push_back(address);
  if (pending_.size() == kBlocksPerGroup) flush_block();
}

// Only the last group may be short, because get finds a group by dividing by 128; flushing early
// and then adding more addresses would shift the later blocks.
void BlockAddrStoreWriter::flush_block() {
  if (pending_.empty()) return;
  const BlockAddress& reference = pending_.front();
  const uint64_t k = pending_.size();
  std::vector<Point> starts;
  std::vector<Point> ordinals;
  for (uint64_t i = 1; i < k; ++i) {
    starts.push_back({i, pending_[i].start - reference.start});
    ordinals.push_back({i, pending_[i].first_ordinal - reference.first_ordinal});
  }
  // Block ends are otherwise not stored: a block's end is read back as the next block's start, so
  // the addresses must be adjacent.
  starts.push_back({k, pending_.back().end - reference.start});
  const Line start_line = fit_line(starts);
  const Line ordinal_line = fit_line(ordinals);

  BlockGroupMeta meta;
  // Must be taken before packing, while the size still marks where this group begins.
  meta.entries_offset = entries_.bytes().size();
  meta.reference_start = reference.start;
  meta.reference_ordinal = reference.first_ordinal;
  meta.start_slope = start_line.slope;
  meta.ordinal_slope = ordinal_line.slope;
  meta.ordinal_width = static_cast<uint8_t>(ordinal_line.width);
  meta.start_width = static_cast<uint8_t>(start_line.width);
  meta.block_count_minus_one = static_cast<uint16_t>(k - 1);
  meta.serialize(metas_);

  const auto field = [](const Point& point, const Line& line) {
    // May wrap below zero before the bias brings it back into range: 290 - 300 + 16 = 6.
    return point.value - uint64_t{line.slope} * point.index + bias(line.width);
  };
  kerrix_bitpacker::BitPacker packer;
  for (uint64_t i = 1; i < k; ++i) {
    packer.write(field(starts[i - 1], start_line), start_line.width, entries_);
    packer.write(field(ordinals[i - 1], ordinal_line), ordinal_line.width, entries_);
  }
  packer.write(field(starts.back(), start_line), start_line.width, entries_);
  packer.close(entries_);
  pending_.clear();
}

void BlockAddrStoreWriter::serialize(kerrix_common::ByteWriter& out) {
  // Has to come first so that the length written below counts the last group's meta. With no
  // addresses at all the length is 0, which open rejects.
  flush_block();
  uint8_t length[8];
  kerrix_common::store_le<uint64_t>(length, metas_.size());
  out.write_all(std::span<const uint8_t>(length, 8));
  out.write_all(metas_);
  out.write_all(entries_.bytes());
}

BlockAddrStore BlockAddrStore::open(kerrix_common::OwnedBytes store) {
  if (store.len() < 8) throw corruption_error();
  const uint64_t metas_len = kerrix_common::load_u64_le(store.data());
  // Comparing with the remaining length first keeps 8 + metas_len from overflowing in the slices.
  // At least one group is required because binary_search_ord reads group 0 unconditionally.
  if (metas_len > store.len() - 8 || metas_len == 0 || metas_len % BlockGroupMeta::kSerializedLen != 0) {
    throw corruption_error();
  }
  BlockAddrStore opened(store.slice(8, 8 + metas_len), store.slice_from(8 + metas_len));
  for (uint64_t group = 0; group < opened.num_groups(); ++group) {
    const BlockGroupMeta meta = opened.group_meta(group);
    // The offset is tested before it is subtracted, so the remaining length cannot wrap.
    if (meta.start_width > kMaxReadableWidth || meta.ordinal_width > kMaxReadableWidth ||
        meta.block_count_minus_one >= kBlocksPerGroup || meta.entries_offset > opened.entries_.len() ||
        meta.entries_len() > opened.entries_.len() - meta.entries_offset) {
      throw corruption_error();
    }
  }
  return opened;
}

BlockGroupMeta BlockAddrStore::group_meta(uint64_t group) const {
  return BlockGroupMeta::deserialize(metas_.as_slice().subspan(group * BlockGroupMeta::kSerializedLen));
}

std::span<const uint8_t> BlockAddrStore::entries_of(const BlockGroupMeta& meta) const {
  return entries_.as_slice().subspan(meta.entries_offset);
}

std::optional<BlockAddress> BlockAddrStore::get(uint64_t block) const {
  const uint64_t group = block / kBlocksPerGroup;
  if (group >= num_groups()) return std::nullopt;
  const BlockGroupMeta meta = group_meta(group);
  // A short last group is handled by block_address: with 130 blocks stored, block 130 is inner
  // position 2 of group 1, whose last position is 1, so the result is none.
  return meta.block_address(entries_of(meta), block % kBlocksPerGroup);
}

std::pair<uint64_t, BlockAddress> BlockAddrStore::binary_search_ord(uint64_t ordinal) const {
  // The last group whose first block starts at or before the ordinal (group 0 if none).
  uint64_t low = 0;
  uint64_t high = num_groups();
  // The answer stays in [low, high). With reference ordinals 0, 5000 and 9000, ordinal 6000 moves
  // low to 1, then high to 2, and group 1 is chosen.
  while (high - low > 1) {
    const uint64_t middle = low + (high - low) / 2;
    if (group_meta(middle).reference_ordinal <= ordinal) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const BlockGroupMeta meta = group_meta(low);
  const std::span<const uint8_t> entries = entries_of(meta);
  // The same within the group, over inner positions 1 .. k - 1.
  uint64_t inner = 0;
  uint64_t end = uint64_t{meta.block_count_minus_one} + 1;
  while (end - inner > 1) {
    // Lies strictly between inner and end, so it is at least 1, as first_ordinal requires.
    const uint64_t middle = inner + (end - inner) / 2;
    if (meta.first_ordinal(entries, middle) <= ordinal) {
      inner = middle;
    } else {
      end = middle;
    }
  }
  // open() checked that the group's entries hold every inner position.
  return {low * kBlocksPerGroup + inner, *meta.block_address(entries, inner)};
}

}  // namespace kerrix_sstable
