// Exact statistics of a u64 column and their stored form, the header of every codec:
// four VInts min_value, gcd, (max_value - min_value) / gcd, num_rows.
//
//   StatsCollector collector;
//   for (uint64_t v : {10, 20, 30}) collector.collect(v);
//   ValueStats stats = collector.stats();   // min 10, max 30, gcd 10, 3 rows
//   stats.serialize(out);                  // 8A 8A 82 83
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "kerrix_common/byte_writer.h"

namespace kerrix_columnar {

// Bits needed to write `value`: 0 for 0, the significant bits up to 56, else 64 (the bit
// unpacker reads 8-byte windows, so widths 57 to 63 never occur).
[[nodiscard]] uint32_t bits_needed(uint64_t value);

// Exact division by a divisor fixed at run time, d = 2^k × odd: a shift and one
// multiplication by the odd part's inverse modulo 2^64.
class ExactDivider {
 public:
  explicit ExactDivider(uint64_t divisor);  // divisor >= 1

  [[nodiscard]] bool divides(uint64_t value) const {
    if ((value & low_mask_) != 0) return false;
    return (value >> shift_) * inverse_ <= max_quotient_;
  }
  // value / divisor, for a value the divisor divides.
  [[nodiscard]] uint64_t divide_exact(uint64_t value) const { return (value >> shift_) * inverse_; }

 private:
  uint64_t low_mask_;
  uint32_t shift_;
  uint64_t inverse_;
  uint64_t max_quotient_;
};

struct ValueStats {
  uint64_t min_value = 0;
  uint64_t max_value = 0;
  uint64_t gcd = 1;  // never 0; divides the difference of any two values
  uint32_t num_rows = 0;

  [[nodiscard]] uint64_t amplitude() const { return (max_value - min_value) / gcd; }
  [[nodiscard]] uint64_t num_bytes() const;
  void serialize(kerrix_common::ByteWriter& out) const;
  // Reads the header from the front of `data` and drops it. A VInt that runs out: IoError
  // InvalidData "Reach end of buffer while reading VInt"; gcd 0: InvalidData "GCD of 0 is
  // forbidden".
  [[nodiscard]] static ValueStats deserialize(std::span<const uint8_t>& data);

  friend bool operator==(const ValueStats&, const ValueStats&) = default;
};

// Running statistics over the values of one column: min and max, the count, and the gcd of
// every difference to the first value (1 when there is none).
class StatsCollector {
 public:
  void collect(uint64_t value);
  [[nodiscard]] ValueStats stats() const;

 private:
  std::optional<uint64_t> min_;
  uint64_t max_ = 0;
  std::optional<uint64_t> first_;
  std::optional<uint64_t> gcd_;
  ExactDivider divider_{1};
  uint32_t count_ = 0;
};

}  // namespace kerrix_columnar
