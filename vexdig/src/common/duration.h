// Durations as printed by the commands: the largest of s, ms, µs and ns in which the
// value is at least 1, with the fractional digits it needs and no trailing zeros
// (1.5s, 2s, 250ms, 1.234567ms, 812.375µs, 0ns).
#pragma once

#include <chrono>
#include <string>

namespace vexdig {

std::string format_duration(std::chrono::nanoseconds duration);

}  // namespace vexdig
