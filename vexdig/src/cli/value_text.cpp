/*
 * Checks option text character by character before accepting it, so that the looser habits of the
 * C conversion functions do not show through. Integers are checked and added up in the same pass,
 * while floats are matched against a small grammar and then handed to strtof.
 */
#include "cli/value_text.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <string>

namespace vexdig::cli {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only the first text is lowered, so the second must be given in lower case. The cast is
    // needed because std::tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// Digits, optional point and digits (at least one digit in all), optional exponent.
bool is_decimal_literal(std::string_view text) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Lets "1." and ".5" through but refuses a lone point.
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    const std::size_t exponent_start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    // An exponent mark needs at least one digit after it, so "2e" and "2e+" are refused.
    if (i == exponent_start) return false;
  }
  return i == text.size();
}

}  // namespace

std::uint64_t parse_unsigned(std::string_view text, std::uint64_t max, bool range_message) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  // Tests the whole text, so a lone '+' gets the invalid digit message below instead of this one.
  if (text.empty()) throw ValueError("cannot parse integer from empty string");
  if (digits.empty()) throw ValueError("invalid digit found in string");
  std::uint64_t value = 0;
  bool overflow = false;
  for (const char c : digits) {
    if (!is_digit(c)) throw ValueError("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while a 6 is an
    // overflow.
    if (value > (UINT64_MAX - digit) / 10) {
      // Remembered instead of thrown, so that a bad character later in the text is still the error
      // reported.
      overflow = true;
    } else {
      value = value * 10 + digit;
    }
  }
  if (overflow || value > max) {
    // Prints the digits as text, since value is not usable after an overflow. "+70000" with a max
    // of 65535 gives "70000 is not in 0..=65535".
    if (range_message) throw ValueError(fmt::format("{} is not in 0..={}", digits, max));
    throw ValueError("number too large to fit in target type");
  }
  return value;
}

float parse_f32(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  const bool special =
      equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") || equals_ignoring_case(body, "nan");
  if (!special && !is_decimal_literal(body)) throw ValueError("invalid float literal");
  // The text is now in a form strtof reads whole; out-of-range values come back infinite or zero.
  const std::string copy(text);
  // strtof needs a terminated string, which a string_view does not promise, hence the copy.
  return std::strtof(copy.c_str(), nullptr);
}

}  // namespace vexdig::cli
