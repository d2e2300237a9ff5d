// The index of a column in which every row has zero or one value: which rows have a value
// and the rank (value index) of each. Rows are grouped in blocks of 65,536; a block stores
// the in-block offsets of its rows (sparse, below 5,120 rows) or a bitmap of 1,024 64-bit
// words with running ranks (dense). docs/kerrix-column-index.md describes the bytes.
//
//   OptionalIndex index = OptionalIndex::open(body);
//   if (index.contains(row)) value = values->get_val(index.rank(row));
//   OptionalIndexSelectCursor cursor(index);
//   uint32_t row = cursor.select(0);   // the first row that has a value
//
// `open` checks the body against its lengths and throws IoError InvalidData for damage; an
// opened index never reads outside its bytes. It shares the bytes it was opened from and is
// immutable and thread-safe; a cursor belongs to one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kerrix_common/owned_bytes.h"

namespace kerrix_columnar {

inline constexpr uint32_t kOptionalBlockRows = 65'536;
inline constexpr uint32_t kDenseBlockMinRows = 5'120;
inline constexpr uint32_t kDenseBlockWords = 1'024;
inline constexpr uint32_t kDenseWordBytes = 10;  // u64 bitmap, u16 rank of the words before
inline constexpr uint32_t kDenseBlockBytes = kDenseBlockWords * kDenseWordBytes;

struct OptionalBlockEntry {
  bool dense = false;
  uint32_t num_rows = 0;              // non-null rows of the block; 0 for an empty block
  uint32_t non_null_rows_before = 0;  // in all earlier blocks
  uint32_t start = 0;                 // byte offset of the block in the block data
};

class OptionalIndex {
 public:
  // Opens the body that follows the cardinality byte.
  [[nodiscard]] static OptionalIndex open(kerrix_common::OwnedBytes body);

  [[nodiscard]] uint32_t num_rows() const { return num_rows_; }
  [[nodiscard]] uint32_t num_non_null_rows() const { return num_non_null_rows_; }

  // Non-null rows before `row`: the value index the row has or would have. A row at or past
  // num_rows gives num_non_null_rows.
  [[nodiscard]] uint32_t rank(uint32_t row) const;
  // False as well for rows past num_rows.
  [[nodiscard]] bool contains(uint32_t row) const;
  // The row's value index when it has a value.
  [[nodiscard]] std::optional<uint32_t> rank_if_exists(uint32_t row) const;

  [[nodiscard]] const std::vector<OptionalBlockEntry>& blocks() const { return *blocks_; }
  [[nodiscard]] const kerrix_common::OwnedBytes& block_data() const { return block_data_; }

 private:
  OptionalIndex(uint32_t num_rows, uint32_t num_non_null_rows, kerrix_common::OwnedBytes block_data,
                std::shared_ptr<const std::vector<OptionalBlockEntry>> blocks)
      : num_rows_(num_rows),
        num_non_null_rows_(num_non_null_rows),
        block_data_(std::move(block_data)),
        blocks_(std::move(blocks)) {}

  uint32_t num_rows_;
  uint32_t num_non_null_rows_;
  kerrix_common::OwnedBytes block_data_;
  std::shared_ptr<const std::vector<OptionalBlockEntry>> blocks_;
};

// Turns ranks into rows, moving only forward: successive ranks must not decrease, and each
// must be below num_non_null_rows (a larger rank is a caller error and fatal).
class OptionalIndexSelectCursor {
 public:
  explicit OptionalIndexSelectCursor(const OptionalIndex& index);

  [[nodiscard]] uint32_t select(uint32_t rank);

 private:
  void enter_block(uint32_t block);

  const OptionalIndex* index_;
  uint32_t block_ = 0;
  uint32_t next_block_first_rank_ = 0;
  uint32_t word_ = 0;
};

// The rows that have a value, ascending.
class OptionalIndexRowIterator {
 public:
  explicit OptionalIndexRowIterator(const OptionalIndex& index) : cursor_(index), end_(index.num_non_null_rows()) {}

  std::optional<uint32_t> next() {
    if (rank_ == end_) return std::nullopt;
    return cursor_.select(rank_++);
  }

 private:
  OptionalIndexSelectCursor cursor_;
  uint32_t rank_ = 0;
  uint32_t end_;
};

}  // namespace kerrix_columnar
