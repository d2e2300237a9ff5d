/*
 * Formats a duration with integer arithmetic alone, so the printed digits are exact and not
 * rounded.
 */
#include "common/duration.h"

#include <fmt/format.h>

#include <cstdint>

namespace vexdig {

std::string format_duration(std::chrono::nanoseconds duration) {
  // Negative durations are printed as zero.
  const auto ns = static_cast<std::uint64_t>(duration.count() < 0 ? 0 : duration.count());
  struct Unit {
    std::uint64_t size;  // nanoseconds in one unit
    int digits;          // fractional digits of that unit
    const char* name;
  };
  static constexpr Unit kUnits[] = {{1'000'000'000, 9, "s"}, {1'000'000, 6, "ms"}, {1'000, 3, "µs"}, {1, 0, "ns"}};
  for (const Unit& unit : kUnits) {
    // The unit of size 1 is never skipped, which is how zero becomes "0ns".
    if (ns < unit.size && unit.size != 1) continue;
    std::string text = fmt::format("{}", ns / unit.size);
    if (unit.digits > 0 && ns % unit.size != 0) {
      // Leading zeros must be kept: 1050000000 ns leaves 50000000, padded to "050000000" and
      // trimmed to "05", giving "1.05s".
      std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
      fraction.erase(fraction.find_last_not_of('0') + 1);
      text += "." + fraction;
    }
    return text + unit.name;
  }
  return "0ns";
}

}  // namespace vexdig
