/*
 * Walks the skip entries of one postings list, a block at a time, without decoding the blocks
 * themselves. open loads the first entry; advance and seek then move on by adding the current
 * block's sizes to the running byte and position offsets before the next entry is read. Full
 * blocks have one skip entry each. The docs left over form a final VInt block without an entry,
 * and past that, terminate leaves an empty block ending at TERMINATED.
 */
#include "kerrix/postings/skip_reader.h"

#include "kerrix/postings/block_packer.h"
#include "kerrix_common/endian.h"
#include "kerrix_common/io_error.h"

namespace kerrix {

namespace {
constexpr uint8_t kDocNumBitsMask = 0x3F;
constexpr uint8_t kStrictDeltaFlag = 0x40;
constexpr uint8_t kTermFreqCapped = 255;
}  // namespace

size_t skip_entry_len(IndexRecordOption skip_info) {
  switch (skip_info) {
    case IndexRecordOption::Basic:
      return 5;
    case IndexRecordOption::WithFreqs:
      return 8;
    case IndexRecordOption::WithFreqsAndPositions:
      return 12;
  }
  return 5;
}

SkipReader::SkipReader() = default;

SkipReader SkipReader::open(kerrix_common::OwnedBytes skip_data, uint32_t doc_freq, IndexRecordOption skip_info) {
  SkipReader reader;
  reader.remaining_skip_data_ = std::move(skip_data);
  reader.skip_info_ = skip_info;
  reader.byte_offset_ = 0;
  reader.remaining_docs_ = doc_freq;
  reader.block_info_ = VIntBlockInfo{doc_freq};
  if (doc_freq >= COMPRESSION_BLOCK_SIZE) {
    reader.last_doc_in_block_ = 0;
    reader.read_block_info();
  }
  return reader;
}

void SkipReader::read_block_info() {
  const size_t len = skip_entry_len(skip_info_);
  if (remaining_skip_data_.len() < len) {
    throw kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData, "Skip data shorter than a skip entry");
  }
  const uint8_t* entry = remaining_skip_data_.data();
  BitPackedBlockInfo info;
  last_doc_in_block_ = kerrix_common::load_u32_le(entry);
  // One byte carries both values: 0x45 gives a width of 5 from the low six bits and sets the
  // strict delta flag.
  info.doc_num_bits = entry[4] & kDocNumBitsMask;
  info.strict_delta = (entry[4] & kStrictDeltaFlag) != 0;
  uint8_t term_freq_byte = 0;
  if (skip_info_ == IndexRecordOption::WithFreqs) {
    info.tf_num_bits = entry[5];
    info.block_max_fieldnorm_id = entry[6];
    term_freq_byte = entry[7];
  } else if (skip_info_ == IndexRecordOption::WithFreqsAndPositions) {
    info.tf_num_bits = entry[5];
    info.tf_sum = kerrix_common::load_u32_le(entry + 6);
    info.block_max_fieldnorm_id = entry[10];
    term_freq_byte = entry[11];
  }
  // The byte saturates at 255, so that value is read as unbounded and becomes the largest
  // uint32_t, while 254 is taken as it stands.
  info.block_max_term_freq =
      term_freq_byte == kTermFreqCapped ? std::numeric_limits<uint32_t>::max() : uint32_t{term_freq_byte};
  block_info_ = info;
  remaining_skip_data_.drop_front(len);
}

void SkipReader::advance() {
  if (const auto* info = std::get_if<BitPackedBlockInfo>(&block_info_)) {
    // The offsets need the sizes of the block being left, so they are updated before block_info_
    // is replaced.
    remaining_docs_ -= COMPRESSION_BLOCK_SIZE;
    byte_offset_ += packed_block_len(info->doc_num_bits + info->tf_num_bits);
    position_offset_ += info->tf_sum;
    last_doc_in_previous_block_ = last_doc_in_block_;
    if (remaining_docs_ >= COMPRESSION_BLOCK_SIZE) {
      read_block_info();
    } else {
      // With two full blocks and 3 more docs, the third block is a VInt block of 3; with an exact
      // multiple it holds 0 docs. Its end of TERMINATED stops the loop in seek.
      last_doc_in_block_ = TERMINATED;
      block_info_ = VIntBlockInfo{remaining_docs_};
    }
    return;
  }
  terminate();
}

void SkipReader::terminate() {
  remaining_docs_ = 0;
  byte_offset_ = kPastTheTail;
  last_doc_in_previous_block_ = last_doc_in_block_;
  last_doc_in_block_ = TERMINATED;
  block_info_ = VIntBlockInfo{0};
}

bool SkipReader::seek(DocId target) {
  bool moved = false;
  while (last_doc_in_block_ < target) {
    advance();
    moved = true;
  }
  return moved;
}

}  // namespace kerrix
