// The 63 most common key bytes, coded 1 to 63 in single-transition nodes; 0 means no code.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace kerrix_fst::internal {

inline constexpr std::string_view kCommonInputs = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

inline constexpr std::array<uint8_t, 256> kCodeOf = [] {
  std::array<uint8_t, 256> codes{};
  for (size_t i = 0; i < kCommonInputs.size(); ++i)
    codes[static_cast<uint8_t>(kCommonInputs[i])] = static_cast<uint8_t>(i + 1);
  return codes;
}();

// The byte of code 1 to 63.
[[nodiscard]] inline uint8_t input_of_code(uint8_t code) {
  return static_cast<uint8_t>(kCommonInputs[code - 1]);
}

// Smallest n with v < 256^n; 1 for 0.
[[nodiscard]] inline uint8_t pack_size(uint64_t v) {
  uint8_t n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}

}  // namespace kerrix_fst::internal
