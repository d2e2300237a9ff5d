/*
 * Checks how option values are turned into numbers: which spellings are accepted, and which
 * ValueError text comes back for the rest. The messages matter as much as the numbers, because the
 * command-line tests expect the same wording inside usage errors.
 */
#include "cli/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace vexdig::cli {
namespace {

TEST(ValueTextTest, Unsigned) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::string text;
    std::uint64_t max;
    std::optional<std::uint64_t> expected;
    std::string error;
  };
  // A plus sign and leading zeros are allowed, while any minus sign is refused, even in "-0". kMax
  // is 18446744073709551615, so the row one above it tests overflow of the 64-bit type itself.
  const Case cases[] = {
      {"25", kMax, 25, ""},
      {"+7", kMax, 7, ""},
      {"007", kMax, 7, ""},
      {"18446744073709551615", kMax, kMax, ""},
      {"18446744073709551616", kMax, {}, "number too large to fit in target type"},
      {"-5", kMax, {}, "invalid digit found in string"},
      {"-0", kMax, {}, "invalid digit found in string"},
      {" 5", kMax, {}, "invalid digit found in string"},
      {"0x10", kMax, {}, "invalid digit found in string"},
      {"+", kMax, {}, "invalid digit found in string"},
      {"", kMax, {}, "cannot parse integer from empty string"},
      {"65535", 65535, 65535, ""},
      {"0", 65535, 0, ""},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(parse_unsigned(c.text, c.max, false), *c.expected) << c.text;
    } else {
      // Caught by hand because the message is compared too. An exception of another type would
      // leave the test and fail it.
      try {
        (void)parse_unsigned(c.text, c.max, false);
        ADD_FAILURE() << c.text;
      } catch (const ValueError& e) {
        EXPECT_EQ(std::string(e.what()), c.error) << c.text;
      }
    }
  }
}

TEST(ValueTextTest, RangeMessage) {
  // 70000 fits the type easily, so it is the given bound that refuses it. With the last argument
  // true, the message names the value and the range.
  try {
    (void)parse_unsigned("70000", 65535, true);
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "70000 is not in 0..=65535");
  }
}

TEST(ValueTextTest, Float) {
  const std::pair<std::string, float> accepted[] = {
      {"20", 20.0f}, {"1.", 1.0f},    {".5", 0.5f}, {"+2.5e1", 25.0f},
      {"-3", -3.0f}, {"1E-2", 0.01f}, {"0", 0.0f},  {"007.50", 7.5f},
  };
  for (const auto& [text, value] : accepted) EXPECT_FLOAT_EQ(parse_f32(text), value) << text;
  // isinf holds for either sign, so these lines do not check the sign of the result.
  EXPECT_TRUE(std::isinf(parse_f32("inf")));
  EXPECT_TRUE(std::isinf(parse_f32("-Infinity")));
  EXPECT_TRUE(std::isinf(parse_f32("1e99")));  // beyond float: infinite, not an error
  EXPECT_TRUE(std::isnan(parse_f32("NaN")));
  // The whole text must be a plain decimal number. The C function strtof would take "0x1p3",
  // "nan(1)" and " 1", and would stop quietly before the rest of "1 " or "1,5", so its rules alone
  // are too loose here.
  for (const std::string text : {"", ".", "e5", "1e", "1e+", "0x1p3", " 1", "1 ", "1,5", "nan(1)", "infin", "--1"}) {
    EXPECT_THROW((void)parse_f32(text), ValueError) << text;
  }
}

}  // namespace
}  // namespace vexdig::cli
