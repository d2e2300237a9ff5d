// Walks the skip entries of one term's postings: one entry per full block of 128 documents
// (5 bytes for doc ids only, 8 with frequencies, 12 with frequencies and positions), then
// the VInt tail block of the remaining documents.
//
//   SkipReader skip = SkipReader::open(skip_data, doc_freq, IndexRecordOption::WithFreqs);
//   while (skip.last_doc_in_block() < target) skip.advance();
//
// Format: docs/kerrix_postings.md. A plain value over shared bytes; one thread.
#pragma once

#include <cstdint>
#include <limits>
#include <variant>

#include "kerrix/doc_id.h"
#include "kerrix/schema/field_type.h"
#include "kerrix_common/owned_bytes.h"

namespace kerrix {

struct BitPackedBlockInfo {
  uint32_t doc_num_bits = 0;
  bool strict_delta = false;  // doc deltas and frequencies stored minus 1
  uint32_t tf_num_bits = 0;
  uint32_t tf_sum = 0;
  uint8_t block_max_fieldnorm_id = 0;
  uint32_t block_max_term_freq = 0;  // the largest u32 for a stored 255 (255 or more)
};

struct VIntBlockInfo {
  uint32_t num_docs = 0;
};

using BlockInfo = std::variant<BitPackedBlockInfo, VIntBlockInfo>;

// Bytes of one skip entry in the layout of `skip_info`.
[[nodiscard]] size_t skip_entry_len(IndexRecordOption skip_info);

class SkipReader {
 public:
  static constexpr uint64_t kPastTheTail = std::numeric_limits<uint64_t>::max();

  // Past the last block: no documents.
  SkipReader();
  // Stands on the first block. `skip_data` holds exactly one entry per full block of
  // `doc_freq` documents (checked by the caller); a short entry throws IoError InvalidData.
  [[nodiscard]] static SkipReader open(kerrix_common::OwnedBytes skip_data, uint32_t doc_freq,
                                       IndexRecordOption skip_info);

  // To the next block (the tail after the last full block, then past the tail).
  void advance();
  // Advances while the current block ends before `target`; true when it moved.
  bool seek(DocId target);
  // Past the tail, as after a corrupt block.
  void terminate();

  // TERMINATED for the tail block and past it.
  [[nodiscard]] DocId last_doc_in_block() const { return last_doc_in_block_; }
  [[nodiscard]] DocId last_doc_in_previous_block() const { return last_doc_in_previous_block_; }
  // Offset of the current block in the term's block data.
  [[nodiscard]] uint64_t byte_offset() const { return byte_offset_; }
  [[nodiscard]] uint32_t remaining_docs() const { return remaining_docs_; }
  // Positions of the term before the current block.
  [[nodiscard]] uint64_t position_offset() const { return position_offset_; }
  [[nodiscard]] const BlockInfo& block_info() const { return block_info_; }

 private:
  void read_block_info();

  DocId last_doc_in_block_ = TERMINATED;
  DocId last_doc_in_previous_block_ = 0;
  kerrix_common::OwnedBytes remaining_skip_data_;
  IndexRecordOption skip_info_ = IndexRecordOption::Basic;
  uint64_t byte_offset_ = kPastTheTail;
  uint32_t remaining_docs_ = 0;
  BlockInfo block_info_ = VIntBlockInfo{0};
  uint64_t position_offset_ = 0;
};

}  // namespace kerrix
