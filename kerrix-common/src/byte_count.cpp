/*
 * Formats a byte count in the largest decimal unit it reaches, from KB to PB, with plain bytes
 * below 1000.
 */
#include "kerrix_common/byte_count.h"

#include <fmt/format.h>

namespace kerrix_common {

std::string ByteCount::human_readable() const {
  struct Unit {
    uint64_t size;
    const char* name;
  };
  static constexpr Unit kUnits[] = {
      {1'000'000'000'000'000, "PB"}, {1'000'000'000'000, "TB"}, {1'000'000'000, "GB"}, {1'000'000, "MB"}, {1'000, "KB"},
  };
  // Units run from largest to smallest, so the first match wins: 1500 gives "1.50 KB".
  for (const Unit& unit : kUnits) {
    if (bytes >= unit.size) {
      return fmt::format("{:.2f} {}", static_cast<double>(bytes) / static_cast<double>(unit.size), unit.name);
    }
  }
  return fmt::format("{} B", bytes);
}

}  // namespace kerrix_common
