/*
 * Pins the byte form of schema terms and checks that it decodes back. A term is a four-byte
 * big-endian field number, a one-byte type code and the value bytes, and the first tests compare
 * these as hex text, so a change of encoding shows up as an exact byte difference. The middle
 * tests feed handmade bytes, many of them malformed, to the debug printer and the typed accessors.
 * The last test sends large seeded random sets through encoding, a sort by bytes and decoding,
 * which checks the rule behind the fixed vectors: comparing bytes orders terms as comparing values
 * would.
 */
#include "kerrix/schema/term.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace kerrix {
namespace {

using kerrix_common::DateTime;

// Joins bytes as two-digit upper-case hex with single spaces, so the bytes 1 and 255 give "01 FF".
// The cast to uint8_t keeps bytes above 0x7F from being taken as negative where char is signed.
std::string hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    if (!out.empty()) out += ' ';
    out += fmt::format("{:02X}", static_cast<uint8_t>(c));
  }
  return out;
}

DateTime utc(int32_t year, uint32_t month, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
             uint32_t nanos = 0) {
  return DateTime::from_utc({.year = year,
                             .month = month,
                             .day = day,
                             .hour = hour,
                             .minute = minute,
                             .second = second,
                             .nanosecond = nanos});
}

TEST(Term, FixedWidthVectors) {
  // Field 1 fills four bytes, 0x75 is the type code 'u', and 5 fills eight big-endian bytes: 13 in
  // all.
  EXPECT_EQ(hex(Term::from_field_u64(Field{1}, 5).as_bytes()), "00 00 00 01 75 00 00 00 00 00 00 00 05");
  struct I64Case {
    int64_t value;
    std::string bytes;
  };
  // The sign bit is flipped so that negative numbers sort first when bytes compare as unsigned: -1
  // is all FF and becomes 7F FF..., just below 0, which becomes 80 00.... The two extremes land on
  // all zeros and all ones.
  for (const auto& c : std::vector<I64Case>{{0, "80 00 00 00 00 00 00 00"},
                                            {1, "80 00 00 00 00 00 00 01"},
                                            {-1, "7F FF FF FF FF FF FF FF"},
                                            {std::numeric_limits<int64_t>::min(), "00 00 00 00 00 00 00 00"},
                                            {std::numeric_limits<int64_t>::max(), "FF FF FF FF FF FF FF FF"}}) {
    EXPECT_EQ(hex(Term::from_field_i64(Field{0}, c.value).value_bytes()), c.bytes) << c.value;
  }
  struct F64Case {
    double value;
    std::string bytes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Doubles of positive sign get the sign bit set; those of negative sign have all bits inverted,
  // because a larger magnitude must then sort lower. For -1.0 the pattern BF F0 00... turns into
  // 40 0F FF.... It follows that -0.0 lies directly below 0.0.
  for (const auto& c : std::vector<F64Case>{{0.0, "80 00 00 00 00 00 00 00"},
                                            {-0.0, "7F FF FF FF FF FF FF FF"},
                                            {1.0, "BF F0 00 00 00 00 00 00"},
                                            {-1.0, "40 0F FF FF FF FF FF FF"},
                                            {1.5, "BF F8 00 00 00 00 00 00"},
                                            {-2.5, "3F FB FF FF FF FF FF FF"},
                                            {inf, "FF F0 00 00 00 00 00 00"},
                                            {-inf, "00 0F FF FF FF FF FF FF"}}) {
    EXPECT_EQ(hex(Term::from_field_f64(Field{0}, c.value).value_bytes()), c.bytes) << c.value;
  }
  // A bool also takes eight bytes, holding the number 0 or 1.
  EXPECT_EQ(hex(Term::from_field_bool(Field{0}, true).value_bytes()), "00 00 00 00 00 00 00 01");
  EXPECT_EQ(hex(Term::from_field_bool(Field{0}, false).value_bytes()), "00 00 00 00 00 00 00 00");
}

TEST(Term, DatesKeepWholeSecondsRoundedTowardZero) {
  // Midnight UTC, held as nanoseconds since 1970 with the sign bit flipped: 1,704,067,200 s is
  // 0x17A6101701650000 ns, and the leading 17 becomes 97.
  auto noon = Term::from_field_date(Field{0}, utc(2024, 1, 1, 0, 0, 0));
  EXPECT_EQ(hex(noon.value_bytes()), "97 A6 10 17 01 65 00 00");
  EXPECT_EQ(Term::from_field_date(Field{0}, utc(2024, 1, 1, 0, 0, 0, 500'000'000)), noon);
  EXPECT_EQ(hex(Term::from_field_date(Field{0}, utc(1970, 1, 1, 0, 0, 0)).value_bytes()), "80 00 00 00 00 00 00 00");
  // Half a second before the epoch is -500,000,000 ns. Dropping the fraction toward zero gives 0,
  // the same bytes as the epoch itself, where rounding down would give a whole second before it.
  EXPECT_EQ(hex(Term::from_field_date(Field{0}, utc(1969, 12, 31, 23, 59, 59, 500'000'000)).value_bytes()),
            "80 00 00 00 00 00 00 00");
}

TEST(Term, IpAddrAndTextAndCapacity) {
  auto ip = Term::from_field_ip_addr(Field{2}, ipv4_mapped(1, 2, 3, 4));
  // Four field bytes, one type byte and 16 address bytes. An IPv4 address is held in its
  // IPv6-mapped form, hence the FF FF in front of 1.2.3.4.
  EXPECT_EQ(ip.as_bytes().size(), 21u);
  EXPECT_EQ(hex(ip.value_bytes()), "00 00 00 00 00 00 00 00 00 00 FF FF 01 02 03 04");
  EXPECT_EQ(ip.debug_string(), "Term(field=2, type=IpAddr, ::ffff:1.2.3.4)");
  // The capacity does not show in the contents: a fresh term is five zero bytes, the places of
  // field and type, with no value after them.
  EXPECT_EQ(hex(Term::with_capacity(10).as_bytes()), "00 00 00 00 00");
  auto text = Term::from_field_text(Field{7}, "hi");
  EXPECT_EQ(text.field(), Field{7});
  EXPECT_EQ(text.value_type(), Type::Str);
  EXPECT_EQ(text.value_bytes(), "hi");
}

TEST(Term, DebugForms) {
  EXPECT_EQ(Term::from_field_u64(Field{1}, 42).debug_string(), "Term(field=1, type=U64, 42)");
  EXPECT_EQ(Term::from_field_i64(Field{1}, -3).debug_string(), "Term(field=1, type=I64, -3)");
  EXPECT_EQ(Term::from_field_f64(Field{1}, 0.1).debug_string(), "Term(field=1, type=F64, 0.1)");
  EXPECT_EQ(Term::from_field_bool(Field{1}, true).debug_string(), "Term(field=1, type=Bool, true)");
  EXPECT_EQ(Term::from_field_text(Field{0}, "a\"b").debug_string(), "Term(field=0, type=Str, \"a\\\"b\")");
  EXPECT_EQ(Term::from_field_date(Field{0}, utc(2024, 1, 1, 0, 0, 0)).debug_string(),
            "Term(field=0, type=Date, 2024-01-01T00:00:00Z)");
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{2}, Type::Facet, Facet::from_text("/a/b").encoded()).debug_string(),
            "Term(field=2, type=Facet, Facet(/a/b))");
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{0}, Type::Bytes, "\x01\xff").debug_string(),
            "Term(field=0, type=Bytes, [1, 255])");
  // Value bytes that do not fit the type, here three bytes for a U64 and then invalid UTF-8 for a
  // Str, leave the value blank in the debug text instead of throwing.
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{1}, Type::U64, "abc").debug_string(), "Term(field=1, type=U64, )");
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{1}, Type::Str, "\xff").debug_string(), "Term(field=1, type=Str, )");
  // A JSON value is a path, a zero byte, a type code and the typed value, here 7 as a U64. Byte 1
  // separates path segments and prints as a dot. The literal is split after \x01 because the
  // escape would otherwise take in the hex digit b.
  std::string json = std::string(
                         "a\x01"
                         "b") +
                     '\0' + 'u' + std::string(7, '\0') + '\x07';
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{3}, Type::Json, json).debug_string(),
            "Term(field=3, type=Json, path=a.b, type=U64, 7)");
  // Without the zero byte there is no end to the path, so nothing can be decoded.
  EXPECT_EQ(Term::from_field_type_and_bytes(Field{3}, Type::Json, "nozero").debug_string(),
            "Term(field=3, type=Json, )");
}

TEST(TermValue, AccessorsCheckCodeAndLength) {
  auto u = Term::from_field_u64(Field{0}, 9);
  EXPECT_EQ(u.typed_value().as_u64(), 9u);
  // An accessor answers only for its own type code; asking a U64 for an i64 gives nullopt, with no
  // conversion.
  EXPECT_EQ(u.typed_value().as_i64(), std::nullopt);
  // The code 'u' matches, but four value bytes follow where eight are needed.
  EXPECT_EQ(TermValue("u1234").as_u64(), std::nullopt);
  // The stored number is 2, not 1, and still reads as true.
  EXPECT_EQ(TermValue(std::string("o") + std::string(7, '\0') + '\x02').as_bool(), true);
  EXPECT_EQ(TermValue("").type(), std::nullopt);
  EXPECT_EQ(TermValue("zzz").type(), std::nullopt);
  EXPECT_EQ(TermValue("p123").as_ip_addr(), std::nullopt);
  EXPECT_EQ(TermValue("bxy").as_bytes(), "xy");
  // Code 'j', path "a", the zero byte, then a nested value with its own code 's' and the text "x".
  const std::string json_bytes = std::string("ja") + '\0' + "sx";
  auto json = TermValue(json_bytes).as_json();
  ASSERT_TRUE(json);
  EXPECT_EQ(json->first, "a");
  EXPECT_EQ(json->second.as_str(), "x");
  // 0xC3 opens a two-byte UTF-8 sequence that never ends, so the facet is refused.
  EXPECT_EQ(TermValue("ha\xc3").as_facet(), std::nullopt);
}

TEST(Term, AppendJsonPathReplacesZeroBytes) {
  Term term = Term::with_capacity(8);
  term.set_field_and_type(Field{1}, Type::Json);
  // A zero byte ends the path inside a JSON term, so one within the path itself would cut it
  // short; it is stored as the character '0' instead. The three-byte length is passed because the
  // literal would otherwise stop at its zero.
  EXPECT_EQ(term.append_json_path(std::string("a\0b", 3)), "a0b");
  EXPECT_EQ(term.value_bytes(), "a0b");
}

// Sorting by term bytes must sort by value, and every value must decode back.
TEST(TermOrder, ByteOrderEqualsValueOrder) {
  std::mt19937_64 rng(20);
  constexpr int kCount = 200'000;
  // Encodes all values, sorts the terms by bytes and a separate list by value, then walks both in
  // step. Equal values have equal bytes, so the unstable sort cannot make duplicates fail.
  auto check = [](auto values, auto make, auto decode) {
    std::vector<std::pair<std::string, typename decltype(values)::value_type>> terms;
    terms.reserve(values.size());
    for (auto v : values) terms.emplace_back(make(v).as_bytes(), v);
    std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
      // The terms of one run are all the same length, 13 bytes, so one side's size serves for
      // both.
      return std::memcmp(a.first.data(), b.first.data(), a.first.size()) < 0;
    });
    std::sort(values.begin(), values.end());
    for (size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(terms[i].second, values[i]);
      // Skipping the four field bytes leaves the type code and the value, which is the form
      // TermValue reads.
      ASSERT_EQ(decode(TermValue(std::string_view(terms[i].first).substr(4))), values[i]);
    }
  };
  std::vector<uint64_t> u(kCount);
  // The random shift spreads the values over all magnitudes; unshifted draws would nearly all be
  // huge and leave the low bytes' order untested.
  for (auto& v : u) v = rng() >> (rng() % 64);
  check(
      u, [](uint64_t v) { return Term::from_field_u64(Field{0}, v); }, [](TermValue t) { return *t.as_u64(); });
  std::vector<int64_t> i(kCount);
  for (auto& v : i) v = static_cast<int64_t>(rng()) >> (rng() % 64);
  check(
      i, [](int64_t v) { return Term::from_field_i64(Field{0}, v); }, [](TermValue t) { return *t.as_i64(); });
  std::vector<double> f(kCount);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  // Scales a number from -1 to 1 by a power of two between -100 and 99, so that exponents as well
  // as signs vary.
  for (auto& v : f) v = std::ldexp(unit(rng), static_cast<int>(rng() % 200) - 100);
  check(
      f, [](double v) { return Term::from_field_f64(Field{0}, v); }, [](TermValue t) { return *t.as_f64(); });
  std::vector<DateTime> d(kCount);
  // Dates are cut to whole seconds because a term drops the fraction and would not decode to the
  // same value. The shift by two keeps them within about 73 years of 1970.
  for (auto& v : d)
    v = DateTime::from_timestamp_nanos((static_cast<int64_t>(rng()) >> 2) / 1'000'000'000 * 1'000'000'000);
  check(
      d, [](DateTime v) { return Term::from_field_date(Field{0}, v); }, [](TermValue t) { return *t.as_date(); });
}

}  // namespace
}  // namespace kerrix
