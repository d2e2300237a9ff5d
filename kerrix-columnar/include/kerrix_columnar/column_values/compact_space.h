// Compact space: a few disjoint ranges of 128-bit values that cover every value of a
// column; each covered value gets a small code (its position across the ranges, from 1).
// A gap between values is cut out of the code space only when the bits it saves over all
// stored values outweigh the cost of one more range.
//
//   CompactSpace space = get_compact_space(distinct_values, num_values, kRangeCostBits);
//   uint32_t code = *space.encode(value).code();
//   u128 back = space.decode(code);
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "kerrix_common/vint.h"

namespace kerrix_columnar {

using kerrix_common::u128;

// Cost of one more range, in bits; every caller passes it.
inline constexpr uint64_t kRangeCostBits = 36;

struct CompactRange {
  u128 value_start = 0;
  u128 value_end = 0;  // inclusive
  uint32_t compact_start = 0;

  [[nodiscard]] u128 length() const { return value_end - value_start + 1; }
  [[nodiscard]] uint32_t compact_end() const { return compact_start + static_cast<uint32_t>(length() - 1); }
  friend bool operator==(const CompactRange&, const CompactRange&) = default;
};

// What `encode` found: the value's code, or the position (0 to the number of ranges) at
// which a range holding the value would be inserted.
struct EncodeResult {
  bool covered = false;
  uint32_t code_or_position = 0;

  [[nodiscard]] std::optional<uint32_t> code() const {
    return covered ? std::optional<uint32_t>(code_or_position) : std::nullopt;
  }
};

class CompactSpace {
 public:
  CompactSpace() = default;
  // Ranges disjoint, increasing and never adjacent; compact starts are recomputed from 1.
  explicit CompactSpace(std::vector<CompactRange> ranges);

  [[nodiscard]] const std::vector<CompactRange>& ranges() const { return ranges_; }
  // The largest code (0 without ranges).
  [[nodiscard]] uint32_t amplitude() const { return ranges_.empty() ? 0 : ranges_.back().compact_end(); }
  [[nodiscard]] uint32_t num_bits() const;

  [[nodiscard]] EncodeResult encode(u128 value) const;
  // The value of a code from 1 to the amplitude; other codes give some value without
  // reading outside the ranges.
  [[nodiscard]] u128 decode(uint32_t code) const;

 private:
  std::vector<CompactRange> ranges_;
};

// The compact space of the distinct `values` (ascending), `num_values` counting repeats.
[[nodiscard]] CompactSpace get_compact_space(const std::set<u128>& values, uint32_t num_values, uint64_t range_cost_bits);

}  // namespace kerrix_columnar
