// Conversions of option values from text, as strict as the usual text-to-number rules:
// no white space, no hexadecimal, no trailing garbage.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace vexdig::cli {

// Why a value was refused ("invalid digit found in string").
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decimal digits with an optional leading '+'; throws ValueError when the text is empty, holds
// another character, or the number exceeds `max`. `range_message`, when true, reports an
// excess as "N is not in 0..=max" (a range check) instead of the type's overflow.
[[nodiscard]] std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max, bool range_message);

// An optional sign, then "inf", "infinity" or "nan" in any case, or digits with an optional
// point and an optional exponent ("1.", ".5", "2e-3"). Values beyond the range of float
// become infinite. Throws ValueError("invalid float literal") otherwise.
[[nodiscard]] float parse_f32(std::string_view text);

}  // namespace vexdig::cli
