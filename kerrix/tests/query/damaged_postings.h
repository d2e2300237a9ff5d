// Hand-made postings of docs 5 to 260 in two bit-packed blocks of doc ids only; when
// `damaged`, the second skip entry names a last doc the block does not end on, so the
// postings end after the first block and report corruption.
#pragma once

#include <array>
#include <vector>

#include "kerrix/postings/block_packer.h"
#include "kerrix/postings/segment_postings.h"
#include "kerrix_common/file_slice.h"

namespace kerrix::testing {

inline SegmentPostings two_block_postings(bool damaged) {
  std::vector<uint8_t> bytes{0x8A};
  for (const DocId last : {132u, damaged ? 261u : 260u}) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(last >> shift));
    bytes.push_back(0x03);
  }
  std::array<uint32_t, COMPRESSION_BLOCK_SIZE> deltas;
  deltas.fill(1);
  deltas[0] = 5;
  pack_block(deltas, 3, bytes);
  deltas[0] = 1;
  pack_block(deltas, 3, bytes);
  return SegmentPostings(BlockSegmentPostings::open(256, kerrix_common::FileSlice::from_bytes(bytes),
                                                    IndexRecordOption::Basic, IndexRecordOption::Basic));
}

}  // namespace kerrix::testing
