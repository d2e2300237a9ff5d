/*
 * Gathers and stores the minimum, maximum, gcd and row count of a column, and sets up the
 * arithmetic that codecs use to shrink values by them.
 */
#include "kerrix_columnar/column_values/value_stats.h"

#include <bit>
#include <numeric>

#include "kerrix_common/io_error.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {

using kerrix_common::VInt;

// Widths from 57 to 63 are rounded up to 64: 2^56 - 1 needs 56 bits, but 2^56 already gets 64.
// Zero needs 0 bits.
uint32_t bits_needed(uint64_t value) {
  const auto bits = static_cast<uint32_t>(std::bit_width(value));
  return bits > 56 ? 64 : bits;
}

// The divisor must not be 0. A divisor of 12 splits into a shift of 2 and the odd part 3, and
// multiplying by the inverse of 3 modulo 2^64 replaces the division.
ExactDivider::ExactDivider(uint64_t divisor) {
  shift_ = static_cast<uint32_t>(std::countr_zero(divisor));
  low_mask_ = (uint64_t{1} << shift_) - 1;
  const uint64_t odd = divisor >> shift_;
  // Newton's iteration doubles the correct low bits of the inverse each step: 3 bits are
  // right to start with (odd × odd ≡ 1 mod 8), five steps reach 64.
  uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  inverse_ = inverse;
  max_quotient_ = UINT64_MAX / odd;
}

// Has to count the same four fields that serialize writes, since the size estimates build on it.
uint64_t ValueStats::num_bytes() const {
  return VInt::serialized_len(min_value) + VInt::serialized_len(gcd) + VInt::serialized_len(amplitude()) +
         VInt::serialized_len(num_rows);
}

void ValueStats::serialize(kerrix_common::ByteWriter& out) const {
  VInt::serialize(min_value, out);
  VInt::serialize(gcd, out);
  VInt::serialize(amplitude(), out);
  VInt::serialize(num_rows, out);
}

ValueStats ValueStats::deserialize(std::span<const uint8_t>& data) {
  ValueStats stats;
  stats.min_value = VInt::deserialize(data);
  stats.gcd = VInt::deserialize(data);
  const uint64_t amplitude = VInt::deserialize(data);
  stats.num_rows = static_cast<uint32_t>(VInt::deserialize(data));
  if (stats.gcd == 0) throw kerrix_common::IoError(kerrix_common::IoErrorKind::InvalidData, "GCD of 0 is forbidden");
  // The amplitude is stored in steps of the gcd: minimum 10, gcd 5 and amplitude 4 give a maximum
  // of 30.
  stats.max_value = stats.min_value + stats.gcd * amplitude;
  return stats;
}

void StatsCollector::collect(uint64_t value) {
  ++count_;
  if (!min_) {
    min_ = value;
    max_ = value;
  } else {
    min_ = std::min(*min_, value);
    max_ = std::max(max_, value);
  }
  if (!first_) {
    first_ = value;
    return;
  }
  // Distances from the first value have the same gcd as distances from the minimum, which is
  // unknown until the end. For 10, 25, 40, 20 the gcd is 15 until the distance 10 brings it down
  // to 5.
  const uint64_t diff = value > *first_ ? value - *first_ : *first_ - value;
  if (diff == 0) return;
  if (!gcd_) {
    gcd_ = diff;
    divider_ = ExactDivider(diff);
  } else if (*gcd_ != 1 && !divider_.divides(diff)) {
    gcd_ = std::gcd(*gcd_, diff);
    divider_ = ExactDivider(*gcd_);
  }
}

ValueStats StatsCollector::stats() const {
  ValueStats stats;
  stats.min_value = min_.value_or(0);
  stats.max_value = min_ ? max_ : 0;
  // No gcd exists for an empty column or for equal values; 1 keeps the later division valid.
  stats.gcd = gcd_.value_or(1);
  stats.num_rows = count_;
  return stats;
}

}  // namespace kerrix_columnar
