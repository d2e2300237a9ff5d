/*
 * Opens and queries a compressed set of the rows that have a value. Rows are grouped by their high
 * 16 bits into blocks; a block with few rows holds sorted 16-bit offsets, a fuller one a bitmap
 * with running ranks. Opening checks the stored block table and expands it to one entry per block,
 * so a lookup reaches its block directly. The select cursor goes the other way, from rank to row,
 * and only moves forward.
 */
#include "kerrix_columnar/column_index/optional_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "kerrix_common/endian.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
using kerrix_common::load_le;

[[noreturn]] void throw_damaged(const std::string& what) {
  throw IoError(IoErrorKind::InvalidData, fmt::format("Damaged optional index: {}", what));
}

uint32_t block_bytes(bool dense, uint32_t num_rows) { return dense ? kDenseBlockBytes : 2 * num_rows; }

struct DenseWord {
  uint64_t bitmap;
  uint16_t rank;
};

DenseWord dense_word(const uint8_t* block, uint32_t word) {
  // Words have a fixed size, so each is found by multiplication: eight bytes of bitmap, then the
  // count of set bits in the block's earlier words.
  const uint8_t* at = block + uint64_t{word} * kDenseWordBytes;
  return {load_le<uint64_t>(at), load_le<uint16_t>(at + 8)};
}

// Position of the first of the `n` sparse offsets that is >= `offset` (0 to n).
uint32_t sparse_lower_bound(const uint8_t* block, uint32_t n, uint16_t offset) {
  // Offsets before low are smaller than the one sought, and those from high on are not; the search
  // ends where the two meet. For offsets 3, 7, 9 and a sought 8 it returns 2.
  uint32_t low = 0;
  uint32_t high = n;
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (load_le<uint16_t>(block + 2 * mid) < offset) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

}  // namespace

// The body holds the row count as a VInt, the block data, a table of four-byte entries and a
// 16-bit entry count. Both ends are read first, and the block data is what remains between them.
OptionalIndex OptionalIndex::open(kerrix_common::OwnedBytes body) {
  if (body.len() < 2) throw_damaged(fmt::format("{} bytes hold no block count", body.len()));
  const uint32_t num_entries = load_le<uint16_t>(body.data() + body.len() - 2);
  std::span<const uint8_t> rest = body.as_slice().first(body.len() - 2);
  const auto num_rows = static_cast<uint32_t>(kerrix_common::VInt::deserialize(rest));
  const uint64_t table_len = uint64_t{4} * num_entries;
  if (table_len > rest.size()) {
    throw_damaged(fmt::format("a table of {} blocks is longer than the {} bytes before it", num_entries, rest.size()));
  }
  // Reading the VInt shortened rest from the front, so the missing bytes give the start of the
  // block data.
  const size_t data_start = body.len() - 2 - rest.size();
  const size_t data_len = rest.size() - table_len;
  const uint8_t* table = rest.data() + data_len;

  // Rounds up, in 64 bits because the sum can pass 2^32. 70,000 rows make 2 blocks.
  const uint32_t num_blocks = static_cast<uint32_t>((uint64_t{num_rows} + kOptionalBlockRows - 1) / kOptionalBlockRows);
  auto blocks = std::make_shared<std::vector<OptionalBlockEntry>>();
  blocks->reserve(num_blocks);
  uint64_t rows_before = 0;
  uint64_t offset = 0;
  for (uint32_t i = 0; i < num_entries; ++i) {
    const uint32_t block = load_le<uint16_t>(table + 4 * i);
    const uint32_t n = uint32_t{load_le<uint16_t>(table + 4 * i + 2)} + 1;
    // The size of blocks is the lowest number still allowed, so a repeated or descending block is
    // rejected.
    if (block < blocks->size() || block >= num_blocks) {
      throw_damaged(fmt::format("block {} out of order or beyond {} rows", block, num_rows));
    }
    // The last block may be partial: with 70,000 rows, block 1 has only 4,464.
    const uint64_t rows_in_block = std::min<uint64_t>(kOptionalBlockRows, num_rows - uint64_t{block} * kOptionalBlockRows);
    if (n > rows_in_block) throw_damaged(fmt::format("block {} claims {} of its {} rows", block, n, rows_in_block));
    // Blocks missing from the table get an entry with no rows that still carries the count so far,
    // so rank works for rows inside them.
    while (blocks->size() < block) {
      blocks->push_back({false, 0, static_cast<uint32_t>(rows_before), static_cast<uint32_t>(offset)});
    }
    const bool dense = n >= kDenseBlockMinRows;
    blocks->push_back({dense, n, static_cast<uint32_t>(rows_before), static_cast<uint32_t>(offset)});
    offset += block_bytes(dense, n);
    rows_before += n;
    // Lookups read from a block's start without checking the length, so each block has to end
    // within the data.
    if (offset > data_len) {
      throw_damaged(fmt::format("blocks need {} bytes, the block data holds {}", offset, data_len));
    }
  }
  while (blocks->size() < num_blocks) {
    blocks->push_back({false, 0, static_cast<uint32_t>(rows_before), static_cast<uint32_t>(offset)});
  }
  return OptionalIndex(num_rows, static_cast<uint32_t>(rows_before), body.slice(data_start, data_start + data_len),
                       std::move(blocks));
}

// Counts the non-null rows before this one, whether or not the row itself has a value. A row past
// the end gets the total.
uint32_t OptionalIndex::rank(uint32_t row) const {
  if (row >= num_rows_) return num_non_null_rows_;
  const OptionalBlockEntry& block = (*blocks_)[row >> 16];
  const auto offset = static_cast<uint16_t>(row & 0xFFFF);
  const uint8_t* data = block_data_.data() + block.start;
  if (block.dense) {
    const DenseWord word = dense_word(data, offset >> 6);
    // Keeps the bits below the row's own: for bit 5 the mask is 31, and for bit 0 it is 0, which
    // leaves nothing to count.
    const uint64_t below = word.bitmap & ((uint64_t{1} << (offset & 63)) - 1);
    return block.non_null_rows_before + word.rank + static_cast<uint32_t>(std::popcount(below));
  }
  return block.non_null_rows_before + sparse_lower_bound(data, block.num_rows, offset);
}

bool OptionalIndex::contains(uint32_t row) const { return rank_if_exists(row).has_value(); }

std::optional<uint32_t> OptionalIndex::rank_if_exists(uint32_t row) const {
  if ((row >> 16) >= blocks_->size() || row >= num_rows_) return std::nullopt;
  const OptionalBlockEntry& block = (*blocks_)[row >> 16];
  const auto offset = static_cast<uint16_t>(row & 0xFFFF);
  const uint8_t* data = block_data_.data() + block.start;
  if (block.dense) {
    const DenseWord word = dense_word(data, offset >> 6);
    if ((word.bitmap >> (offset & 63) & 1) == 0) return std::nullopt;
    const uint64_t below = word.bitmap & ((uint64_t{1} << (offset & 63)) - 1);
    return block.non_null_rows_before + word.rank + static_cast<uint32_t>(std::popcount(below));
  }
  const uint32_t position = sparse_lower_bound(data, block.num_rows, offset);
  // The search gives a position even for an absent offset, so the offset found there must match.
  // The first test keeps the read within the block's offsets.
  if (position == block.num_rows || load_le<uint16_t>(data + 2 * position) != offset) return std::nullopt;
  return block.non_null_rows_before + position;
}

OptionalIndexSelectCursor::OptionalIndexSelectCursor(const OptionalIndex& index) : index_(&index) {
  if (!index.blocks().empty()) enter_block(0);
}

void OptionalIndexSelectCursor::enter_block(uint32_t block) {
  const auto& blocks = index_->blocks();
  block_ = block;
  word_ = 0;
  // The last block has no successor; its bound is a rank that no valid call reaches, which ends
  // the loop in select.
  next_block_first_rank_ = block + 1 < blocks.size() ? blocks[block + 1].non_null_rows_before : UINT32_MAX;
}

// Returns the row that has the given rank, counted from 0. Ranks given to one cursor must not
// decrease, because neither the block nor the word moves back.
uint32_t OptionalIndexSelectCursor::select(uint32_t rank) {
  if (rank >= index_->num_non_null_rows()) {
    kerrix_common::fatal(
        fmt::format("select of rank {} in an index of {} non-null rows", rank, index_->num_non_null_rows()));
  }
  while (rank >= next_block_first_rank_) enter_block(block_ + 1);
  const OptionalBlockEntry& block = index_->blocks()[block_];
  const uint32_t in_block_rank = rank - block.non_null_rows_before;
  const uint8_t* data = index_->block_data().data() + block.start;
  const uint32_t base = block_ << 16;
  // Sparse offsets are sorted, so the rank within the block is also the position in the list.
  if (!block.dense) return base + load_le<uint16_t>(data + 2 * in_block_rank);
  while (word_ + 1 < kDenseBlockWords && dense_word(data, word_ + 1).rank <= in_block_rank) ++word_;
  const DenseWord word = dense_word(data, word_);
  // Drop the set bits of the ranks before this one; damaged ranks can ask for more bits
  // than the word has, which ends at its last bit.
  uint64_t bitmap = word.bitmap;
  // Each step clears the lowest set bit. With word rank 10, block rank 12 and bits 1, 4 and 9 set,
  // bits 1 and 4 go and bit 9 is the answer.
  for (uint32_t skip = in_block_rank - word.rank; skip > 0 && bitmap != 0; --skip) bitmap &= bitmap - 1;
  const uint32_t bit = bitmap != 0 ? static_cast<uint32_t>(std::countr_zero(bitmap)) : 63;
  return base + word_ * 64 + bit;
}

}  // namespace kerrix_columnar
