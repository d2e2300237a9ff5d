// A number of bytes printed for people in decimal units: "999 B", "1.50 KB", "18446.74 PB".
#pragma once

#include <cstdint>
#include <string>

namespace kerrix_common {

struct ByteCount {
  uint64_t bytes = 0;

  // Below 1,000 the integer and " B"; otherwise count ÷ unit with two decimals for the
  // largest of KB, MB, GB, TB, PB (powers of 1,000) not above the count. The unit is
  // chosen before rounding, so 999,999 prints as "1000.00 KB".
  [[nodiscard]] std::string human_readable() const;
  [[nodiscard]] std::string debug_string() const { return human_readable(); }
};

}  // namespace kerrix_common
