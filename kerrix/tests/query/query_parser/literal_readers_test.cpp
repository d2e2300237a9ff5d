/*
 * Checks the functions that turn the text of a literal into a number, boolean, byte string,
 * address or date. Tables pair each text with its value or its exact fault. The readers report in
 * two ways: read_f64 and read_bool return success and write through a reference, while the others
 * return a variant holding either the value or the error. The tests share no state and can run in
 * any order.
 */
#include "kerrix/query/query_parser/literal_readers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kerrix {
namespace {

using B64 = Base64DecodeError::Kind;

// The first fault from the left decides: "99999999999999999999x" is past the 64-bit maximum at its
// twentieth digit, before the x is reached, while "1x99999999999999999999" stops at the x. A sign
// without digits is an invalid digit, not an empty text.
TEST(ReadIntegerTest, GivesTheValueOrTheFirstFaultFromTheLeft) {
  const struct {
    std::string_view text;
    std::variant<uint64_t, IntErrorKind> expected;
  } unsigned_cases[] = {
      {"0", uint64_t{0}},
      {"+5", uint64_t{5}},
      {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
      {"18446744073709551616", IntErrorKind::PosOverflow},
      {"99999999999999999999x", IntErrorKind::PosOverflow},
      {"", IntErrorKind::Empty},
      {"+", IntErrorKind::InvalidDigit},
      {"-", IntErrorKind::InvalidDigit},
      {"-5", IntErrorKind::InvalidDigit},
      {"++5", IntErrorKind::InvalidDigit},
      {"5 ", IntErrorKind::InvalidDigit},
      {"x", IntErrorKind::InvalidDigit},
      {"1x99999999999999999999", IntErrorKind::InvalidDigit},
  };
  for (const auto& c : unsigned_cases) EXPECT_EQ(read_u64(c.text), c.expected) << c.text;

  // The minimum's magnitude, 9223372036854775808, is one more than the maximum, so reading the
  // digits as a positive number and negating afterwards would overflow on a valid text.
  const struct {
    std::string_view text;
    std::variant<int64_t, IntErrorKind> expected;
  } signed_cases[] = {
      {"-5", int64_t{-5}},
      {"+5", int64_t{5}},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", IntErrorKind::PosOverflow},
      {"-9223372036854775809", IntErrorKind::NegOverflow},
      {"", IntErrorKind::Empty},
      {"-", IntErrorKind::InvalidDigit},
      {"--5", IntErrorKind::InvalidDigit},
      {"+-5", IntErrorKind::InvalidDigit},
      {"1.5", IntErrorKind::InvalidDigit},
  };
  for (const auto& c : signed_cases) EXPECT_EQ(read_i64(c.text), c.expected) << c.text;
}

TEST(ReadFloatTest, AcceptsSignsDecimalsExponentsAndTheSpecialWords) {
  const struct {
    std::string_view text;
    double expected;
  } good[] = {
      {"1", 1.0},         {"+1.5", 1.5},     {"-.5", -0.5},        {"2.", 2.0},
      {"1e-3", 0.001},    {"1E3", 1000.0},   {"-0", -0.0},         {"inf", INFINITY},
      {"-Infinity", -INFINITY}, {"+inf", INFINITY}, {"1e400", INFINITY}, {"-1e400", -INFINITY},
      {"1e-400", 0.0},
  };
  for (const auto& c : good) {
    // 7 is none of the expected values, so a reader that reports success without writing a result
    // is caught.
    double value = 7;
    ASSERT_TRUE(read_f64(c.text, value)) << c.text;
    EXPECT_EQ(value, c.expected) << c.text;
    // -0.0 compares equal to 0.0, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(value), std::signbit(c.expected)) << c.text;
  }
  double nan = 0;
  ASSERT_TRUE(read_f64("NaN", nan));
  EXPECT_TRUE(std::isnan(nan));
  // The C function strtod would take " 1", "0x10" and "nan(1)" whole; this reader has to refuse
  // them.
  for (std::string_view text : {"", "+", "-", ".", "e5", "1e", "+-1", "--1", "1.5x", " 1", "1 ", "0x10", "nan(1)",
                                "1,5", "infx"}) {
    double value = 0;
    EXPECT_FALSE(read_f64(text, value)) << text;
  }
}

TEST(ReadBoolTest, AcceptsOnlyTheTwoLowerCaseWords) {
  bool value = false;
  EXPECT_TRUE(read_bool("true", value));
  EXPECT_TRUE(value);
  EXPECT_TRUE(read_bool("false", value));
  EXPECT_FALSE(value);
  for (std::string_view text : {"", "True", "yes", "1", "true "}) EXPECT_FALSE(read_bool(text, value)) << text;
}

TEST(DecodeBase64Test, DecodesCanonicalStandardBase64) {
  const struct {
    std::string_view text;
    std::string_view bytes;
  } cases[] = {{"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/8=", "\xfb\xff"}, {"AAAA", std::string_view("\0\0\0", 3)}};
  // The last case gives its length of 3 explicitly, because a view made from the bare literal
  // would end at the first zero byte and be empty.
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.text;
    EXPECT_EQ(std::get<std::string>(decoded), c.bytes) << c.text;
  }
}

TEST(DecodeBase64Test, ReportsEachFaultWithItsPlace) {
  // The numbers are the index of the fault and the byte found there, so '!' at index 2 gives (2,
  // 33). Misplaced or surplus padding is reported at the first '=', as in "QUI==" at index 3. In
  // "QR==" the R is 010001 in binary: two bits complete the byte, and the four left over must be
  // zero but are 0001.
  const struct {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {"QU!D", "InvalidByte(2, 33)"},
      {"QUJD-_==", "InvalidByte(4, 45)"},
      {"QQ=A", "InvalidByte(2, 61)"},
      {"Q===", "InvalidByte(1, 61)"},
      {"====", "InvalidByte(0, 61)"},
      {"QUJDR", "InvalidLength(5)"},
      {"QUJDR===", "InvalidByte(5, 61)"},
      {"QR==", "InvalidLastSymbol(1, 82)"},
      {"QUJ=", "InvalidLastSymbol(2, 74)"},
      {"QQ", "InvalidPadding"},
      {"QQ=", "InvalidPadding"},
      {"QUI", "InvalidPadding"},
      {"QUI==", "InvalidByte(3, 61)"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_TRUE(std::holds_alternative<Base64DecodeError>(decoded)) << c.text;
    EXPECT_EQ(std::get<Base64DecodeError>(decoded).to_string(), c.error) << c.text;
  }
}

TEST(ReadIpAddrTest, ReadsIpv6FirstAndMapsIpv4) {
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {{"::1", "::1"}, {"2001:db8::7", "2001:db8::7"}, {"1.2.3.4", "::ffff:1.2.3.4"},
               {"::ffff:10.0.0.1", "::ffff:10.0.0.1"}};
  for (const auto& c : cases) {
    const auto addr = read_ip_addr(c.text);
    ASSERT_TRUE(std::holds_alternative<Ipv6Addr>(addr)) << c.text;
    EXPECT_EQ(ip_addr_to_string(std::get<Ipv6Addr>(addr)), c.expected);
  }
  // The last text has a zero byte after "::1"; a reader that handed it on as a C string would see
  // only the valid part and accept it.
  const std::string_view refused[] = {"", "1.2.3", "1.2.3.256", "01.2.3.4", "::g", "localhost", " ::1",
                                     std::string_view("::1\0x", 5)};
  for (std::string_view text : refused) {
    EXPECT_TRUE(std::holds_alternative<IpParseError>(read_ip_addr(text))) << text;
  }
}

TEST(ReadDateTest, ReadsRfc3339WithOffsetsIntoUtc) {
  // The offset of one hour is subtracted, so 03:04:05 becomes 02:04:05 in UTC.
  const auto date = read_date("2024-01-02T03:04:05+01:00");
  ASSERT_TRUE(std::holds_alternative<kerrix_common::DateTime>(date));
  EXPECT_EQ(std::get<kerrix_common::DateTime>(date).debug_string(), "2024-01-02T02:04:05Z");
  EXPECT_TRUE(std::holds_alternative<DateParseError>(read_date("2024-01-02")));
}

}  // namespace
}  // namespace kerrix
