/*
 * Fits a line to a sequence: the slope comes from the first and last value, the intercept from the
 * lowest candidate over all values. Arithmetic wraps modulo 2^64.
 */
#include "kerrix_columnar/column_values/line.h"

namespace kerrix_columnar {
namespace {

constexpr uint64_t kHalf = uint64_t{1} << 63;
constexpr uint64_t kStepLimit = uint64_t{1} << 32;

}  // namespace

Line Line::fit(std::span<const uint64_t> values) {
  if (values.size() <= 1) return {};
  const uint64_t intervals = values.size() - 1;
  const uint64_t first = values.front();
  const uint64_t last = values.back();
  Line line;
  const uint64_t up = last - first;
  if (up <= kHalf) {
    // The slope has 32 fractional bits: 10 to 16 over 3 intervals gives 2 << 32. A larger rise
    // would overflow the shift.
    line.slope = up < kStepLimit ? (up << 32) / intervals : 0;
  } else {
    const uint64_t down = first - last;
    line.slope = down < kStepLimit ? ~((down << 32) / intervals) : 0;
  }
  // The candidate intercepts lie at most 2^32 - 1 below the first value; the lowest wins.
  uint64_t best_key = kStepLimit - 1;
  line.intercept = first;
  const Line through_zero{line.slope, 0};
  for (uint32_t i = 1; i < values.size(); ++i) {
    const uint64_t candidate = values[i] - through_zero.eval(i);
    // The first value gets key 2^32 - 1 and a candidate 3 below it a key 3 smaller, so unsigned
    // comparison works across the wrap.
    const uint64_t key = candidate - first + (kStepLimit - 1);
    if (key < best_key) {
      best_key = key;
      line.intercept = candidate;
    }
  }
  return line;
}

}  // namespace kerrix_columnar
