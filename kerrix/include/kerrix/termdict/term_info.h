// What a field's term dictionary knows about one term: how many documents hold it and where
// its postings (in the field's `.idx` section) and positions (in its `.pos` section) lie.
//
//   TermInfo info{.doc_freq = 3, .postings_range = {100, 130}, .positions_range = {0, 0}};
//   info.postings_range.len();   // 30
//
// Ranges count from the start of the field's section data. A plain value.
#pragma once

#include <cstdint>

#include "kerrix_common/byte_range.h"

namespace kerrix {

// A term's number in its field's dictionary: 0 for the smallest key, in byte order.
using TermOrdinal = uint64_t;

using kerrix_common::ByteRange;

struct TermInfo {
  uint32_t doc_freq = 0;
  ByteRange postings_range;
  // 0..0 when the field records no positions.
  ByteRange positions_range;

  friend bool operator==(const TermInfo&, const TermInfo&) = default;
};

}  // namespace kerrix
