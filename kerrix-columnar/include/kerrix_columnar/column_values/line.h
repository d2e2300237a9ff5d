// The line of the linear codecs: a 32.32 fixed-point slope and an intercept, evaluated
// modulo 2^64. A falling line stores the complement of its absolute step.
//
//   Line line = Line::fit(values);       // values: positions 0 to n - 1
//   uint64_t residual = values[i] - line.eval(i);
#pragma once

#include <cstdint>
#include <span>

namespace kerrix_columnar {

struct Line {
  uint64_t slope = 0;
  uint64_t intercept = 0;

  // intercept + (the high 32 bits of slope × x modulo 2^64, sign-extended), modulo 2^64.
  [[nodiscard]] uint64_t eval(uint32_t x) const {
    const uint64_t product = slope * x;
    const int64_t step = static_cast<int64_t>(product) >> 32;
    return intercept + static_cast<uint64_t>(step);
  }

  // The line through the first and the last value (flat when they differ by 2^32 or
  // more), lowered to the smallest value that lies up to 2^32 - 1 below the first one.
  // An empty or one-value list gives slope 0 and intercept 0.
  [[nodiscard]] static Line fit(std::span<const uint64_t> values);

  friend bool operator==(const Line&, const Line&) = default;
};

}  // namespace kerrix_columnar
