/*
 * Opens a table from its 20-byte footer and maps key ranges to the bytes of the blocks that may
 * hold them. Opening splits the slice into block data and index region, and the region is loaded
 * into one index type whichever of the two versions wrote it. Range queries then consult index_
 * for block numbers and cut data_ at block borders, so a result can include keys outside the
 * bounds.
 */
#include "kerrix_sstable/dictionary.h"

#include <fmt/format.h>

#include <algorithm>

#include "kerrix_common/endian.h"

namespace kerrix_sstable {

using kerrix_common::FileSlice;
using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::OwnedBytes;

namespace {

constexpr size_t kFooterLen = 20;
constexpr size_t kMapLenLen = 8;

bool is_keyed(const Bound& bound) {
  return bound.kind != Bound::Kind::Unbounded;
}

// Both bounds name keys and no key can lie between them.
bool is_reversed(const Bound& lower, const Bound& upper) {
  if (!is_keyed(lower) || !is_keyed(upper)) return false;
  if (lower.key != upper.key) return lower.key > upper.key;
  // With equal keys only two inclusive bounds leave anything: from b to b inclusive holds b, while
  // excluding either end holds nothing.
  return lower.kind == Bound::Kind::Excluded || upper.kind == Bound::Kind::Excluded;
}

// An IoError raised while decoding either index form is replaced by the one corruption error, so
// callers see the same failure for both versions.
sstable_index_v3::SSTableIndex load_index(uint32_t version, const OwnedBytes& region, uint64_t index_offset) {
  try {
    if (version == 2) return sstable_index_v3::SSTableIndex(sstable_index_v2::SSTableIndex::load(region));
    if (region.len() < kMapLenLen) throw corruption_error();
    const auto [index_bytes, map_len_bytes] = region.split_off_tail(kMapLenLen);
    const uint64_t map_len = kerrix_common::load_u64_le(map_len_bytes.data());
    // A zero map length means that no key map was written. The single address then runs from 0 to
    // index_offset, which is all of the block data, and its first ordinal is 0.
    if (map_len == 0) return sstable_index_v3::SSTableIndex(SingleBlockIndex{{0, index_offset, 0}});
    return sstable_index_v3::SSTableIndex(SSTableIndexV3::load(index_bytes, map_len));
  } catch (const IoError&) {
    throw corruption_error();
  }
}

}  // namespace

SSTableDictionary SSTableDictionary::open(const FileSlice& slice) {
  if (slice.len() < kFooterLen) throw kerrix_common::unexpected_eof();
  const auto [body, footer_slice] = slice.split_off_tail(kFooterLen);
  const OwnedBytes footer = footer_slice.read_bytes();
  const uint64_t index_offset = kerrix_common::load_u64_le(footer.data());
  const uint64_t num_terms = kerrix_common::load_u64_le(footer.data() + 8);
  const uint32_t version = kerrix_common::load_u32_le(footer.data() + 16);
  if (version != 2 && version != 3) {
    throw IoError(IoErrorKind::Other,
                  fmt::format("Unsuported sstable version, expected one of [2, 3], found {}", version));
  }
  if (index_offset > body.len()) throw corruption_error();
  const auto [data, index_region] = body.split(index_offset);
  return SSTableDictionary(data, load_index(version, index_region.read_bytes(), index_offset), num_terms);
}

FileSlice SSTableDictionary::file_slice_for_range(const Bound& lower, const Bound& upper,
                                                  std::optional<uint64_t> limit) const {
  if (is_reversed(lower, upper)) return FileSlice::empty();
  std::optional<uint64_t> first;
  if (is_keyed(lower)) {
    first = index_.locate_with_key(lower.key);
    // No block reaches up to the lower key, so there is nothing at or above it.
    if (!first) return FileSlice::empty();
  }
  std::optional<uint64_t> last;
  // An upper key past the last block leaves `last` empty, and the slice then runs to the end of
  // the data.
  if (is_keyed(upper)) last = index_.locate_with_key(upper.key);
  uint64_t start = 0;
  if (first) {
    const std::optional<BlockAddress> block = index_.get_block(*first);
    if (!block) return FileSlice::empty();
    start = block->start;
  }
  if (limit) {
    // The lower key may be the last one of its block, so the limit is counted from the start of
    // the following block. With first 2, block 3 starting at ordinal 300 and limit 50, the block
    // of ordinal 350 is the last one needed. Without a lower key, counting starts at block 0.
    const uint64_t second = first ? *first + 1 : 0;
    if (const std::optional<BlockAddress> block = index_.get_block(second)) {
      // The sum stops at UINT64_MAX instead of wrapping, so a huge limit selects the last block.
      const uint64_t limit_ordinal = block->first_ordinal + std::min(*limit, UINT64_MAX - block->first_ordinal);
      const uint64_t limit_block = index_.locate_with_ord(limit_ordinal);
      last = last ? std::min(*last, limit_block) : limit_block;
    }
  }
  uint64_t end = data_.len();
  if (last) {
    if (const std::optional<BlockAddress> block = index_.get_block(*last)) end = block->end;
  }
  if (start > end) return FileSlice::empty();
  if (end > data_.len()) throw corruption_error();
  return data_.slice(start, end);
}

// Gives the ordinal just before the block that would hold the lower key, not before the key
// itself: a block starting at ordinal 300 gives 299. The result is empty for an unbounded start,
// for a key past the last block and for the first block, which has no ordinal before it.
std::optional<uint64_t> SSTableDictionary::ordinal_before(const Bound& lower) const {
  if (!is_keyed(lower)) return std::nullopt;
  const std::optional<BlockAddress> block = index_.get_block_with_key(lower.key);
  if (!block || block->first_ordinal == 0) return std::nullopt;
  return block->first_ordinal - 1;
}

}  // namespace kerrix_sstable
