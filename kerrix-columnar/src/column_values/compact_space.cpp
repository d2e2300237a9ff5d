/*
 * Maps scattered 128-bit values to dense 32-bit codes by cutting large gaps between them out of
 * the code space. get_compact_space chooses the gaps, ranges_between turns them into the ranges
 * that remain, and the CompactSpace constructor numbers these one after another. Encoding and
 * decoding find a range by binary search, so the ranges must stay sorted and disjoint.
 */
#include "kerrix_columnar/column_values/compact_space.h"

#include <algorithm>
#include <bit>
#include <queue>

#include "kerrix_common/fatal.h"

namespace kerrix_columnar {
namespace {

constexpr u128 kU128Max = ~u128{0};

uint32_t bits_needed_u128(u128 value) {
  const auto high = static_cast<uint64_t>(value >> 64);
  if (high != 0) return 64 + static_cast<uint32_t>(std::bit_width(high));
  return static_cast<uint32_t>(std::bit_width(static_cast<uint64_t>(value)));
}

// Values removed from the code space, both ends inclusive.
struct Gap {
  u128 start = 0;
  u128 end = 0;
  [[nodiscard]] u128 size() const { return end - start + 1; }
};

struct SmallerGap {
  bool operator()(const Gap& a, const Gap& b) const { return a.size() < b.size(); }
};

// Returns what the cuts leave of the 128-bit number line. Cutting 0 to 9 and everything from 21 up
// leaves the range 10 to 20. Two cuts must have at least one value between them, or the range
// there would be empty.
std::vector<CompactRange> ranges_between(std::vector<Gap> cut) {
  std::sort(cut.begin(), cut.end(), [](const Gap& a, const Gap& b) { return a.start < b.start; });
  std::vector<CompactRange> ranges;
  if (!cut.empty()) {
    if (cut.front().start != 0) ranges.push_back({0, cut.front().start - 1, 0});
    for (size_t i = 1; i < cut.size(); ++i) {
      if (cut[i - 1].end + 1 >= cut[i].start) kerrix_common::fatal("overlapping or adjacent ranges detected");
      ranges.push_back({cut[i - 1].end + 1, cut[i].start - 1, 0});
    }
    if (cut.back().end != kU128Max) ranges.push_back({cut.back().end + 1, kU128Max, 0});
  }
  if (ranges.empty()) ranges.push_back({0, 0, 0});
  return ranges;
}

}  // namespace

CompactSpace::CompactSpace(std::vector<CompactRange> ranges) : ranges_(std::move(ranges)) {
  // Codes start at 1, so no value gets code 0. Ranges 10 to 20 and 50 to 52 get codes 1 to 11 and
  // 12 to 14.
  uint32_t compact_start = 1;
  for (CompactRange& range : ranges_) {
    range.compact_start = compact_start;
    compact_start += static_cast<uint32_t>(range.length());
  }
}

uint32_t CompactSpace::num_bits() const { return static_cast<uint32_t>(std::bit_width(uint64_t{amplitude()})); }

// Gives a covered value its code, and any other value the position of the first range above it, or
// the number of ranges if there is none. With ranges 10 to 20 and 50 to 52, 51 gives code 13 and
// 30 gives position 1.
EncodeResult CompactSpace::encode(u128 value) const {
  size_t low = 0;
  size_t high = ranges_.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const CompactRange& range = ranges_[mid];
    if (value < range.value_start) {
      high = mid;
    } else if (value > range.value_end) {
      low = mid + 1;
    } else {
      return {true, range.compact_start + static_cast<uint32_t>(value - range.value_start)};
    }
  }
  return {false, static_cast<uint32_t>(low)};
}

u128 CompactSpace::decode(uint32_t code) const {
  if (ranges_.empty()) return 0;
  // The range before the first one that starts above the code is the one that holds it.
  const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                                      [](uint32_t c, const CompactRange& range) { return c < range.compact_start; });
  const CompactRange& range = after == ranges_.begin() ? ranges_.front() : *(after - 1);
  return range.value_start + (code - range.compact_start);
}

CompactSpace get_compact_space(const std::set<u128>& values, uint32_t num_values, uint64_t range_cost_bits) {
  if (values.empty()) return CompactSpace(ranges_between({}));
  std::priority_queue<Gap, std::vector<Gap>, SmallerGap> candidates;
  for (auto it = values.begin(), next = std::next(it); next != values.end(); ++it, ++next) {
    // Only gaps of three or more values are candidates: 10 and 14 leave 11 to 13.
    if (*next - *it >= 4) candidates.push({*it + 1, *next - 1});
  }
  const u128 min = *values.begin();
  const u128 max = *values.rbegin();
  // The full range has 2^128 values, one more than a u128 can hold, so the count is capped.
  u128 amplitude = max - min == kU128Max ? kU128Max : max - min + 1;
  uint32_t amplitude_bits = bits_needed_u128(amplitude);

  std::vector<Gap> cut;
  if (min != 0) cut.push_back({0, min - 1});
  if (max != kU128Max) cut.push_back({max + 1, kU128Max});
  std::vector<Gap> staged;
  u128 staged_size = 0;
  while (!candidates.empty()) {
    staged.push_back(candidates.top());
    staged_size += candidates.top().size();
    candidates.pop();
    const u128 new_amplitude = amplitude - staged_size;
    const uint32_t new_bits = bits_needed_u128(new_amplitude);
    // A gap that saves no bit by itself stays staged, since it may do so together with the next
    // ones.
    if (new_bits == amplitude_bits) continue;
    const uint64_t gain = uint64_t{amplitude_bits - new_bits} * num_values;
    const uint64_t cost = staged.size() * range_cost_bits;
    // Codes have 32 bits, so above that width a saving is taken at any cost. Below it, saving 2
    // bits on 1,000 values gains 2,000 bits, and the staged ranges must cost less.
    if (amplitude_bits > 32 || cost < gain) {
      cut.insert(cut.end(), staged.begin(), staged.end());
      staged.clear();
      staged_size = 0;
      amplitude = new_amplitude;
      amplitude_bits = new_bits;
    }
  }
  if (amplitude_bits > 32) kerrix_common::fatal("assertion failed: amplitude_bits <= 32");
  if (cut.empty() && !staged.empty()) cut.push_back(staged.front());
  return CompactSpace(ranges_between(std::move(cut)));
}

}  // namespace kerrix_columnar
