/*
 * Turns literal text from a query into typed values, giving an error value or false when the text
 * does not read. The whole text must fit; nothing is trimmed. Both integer readers share one
 * template that settles the sign before the digits. The others stand alone and lean on from_chars,
 * inet_pton or the RFC 3339 parser, except base64, which is decoded here symbol by symbol.
 */
#include "kerrix/query/query_parser/literal_readers.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kerrix/schema/value.h"

namespace kerrix {
namespace {

// Accumulates digits toward `limit` (positive) or away from zero (negative).
template <typename Int>
std::variant<Int, IntErrorKind> read_digits(std::string_view digits, bool negative) {
  Int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return IntErrorKind::InvalidDigit;
    const auto digit = static_cast<Int>(c - '0');
    const IntErrorKind overflow = negative ? IntErrorKind::NegOverflow : IntErrorKind::PosOverflow;
    // Negative values are built downward, since the lowest int64_t has no positive counterpart:
    // -9223372036854775808 fits, one further gives NegOverflow. The first failure from the left is
    // returned, so a bad digit behind an overflow is not seen.
    if (__builtin_mul_overflow(value, Int{10}, &value)) return overflow;
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
      return overflow;
    }
  }
  return value;
}

// The sign and the digits after it; a sign alone is an invalid digit.
template <typename Int>
std::variant<Int, IntErrorKind> read_integer(std::string_view text) {
  if (text.empty()) return IntErrorKind::Empty;
  // For an unsigned type a minus is not taken as a sign: "-5" goes on whole and fails as
  // InvalidDigit at the minus.
  const bool sign = text[0] == '+' || (std::numeric_limits<Int>::is_signed && text[0] == '-');
  if ((text[0] == '+' || text[0] == '-') && text.size() == 1) return IntErrorKind::InvalidDigit;
  return read_digits<Int>(sign ? text.substr(1) : text, text[0] == '-' && sign);
}

int base64_symbol(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::variant<uint64_t, IntErrorKind> read_u64(std::string_view text) { return read_integer<uint64_t>(text); }

std::variant<int64_t, IntErrorKind> read_i64(std::string_view text) { return read_integer<int64_t>(text); }

bool read_f64(std::string_view text, double& value) {
  // from_chars takes no "+" and accepts "nan(chars)"; both are settled here.
  std::string_view rest = text;
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    if (rest.starts_with('-')) return false;
  }
  if (rest.empty() || rest.find('(') != std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // Trailing text such as the x of "1.5x" fails here, though `value` may already hold 1.5; callers
  // must ignore it on false.
  if (end != rest.data() + rest.size()) return false;
  if (error == std::errc::result_out_of_range) {
    // strtod gives the infinity or the zero of the right sign for the same digits.
    value = std::strtod(std::string(rest).c_str(), nullptr);
    return true;
  }
  return error == std::errc{};
}

bool read_bool(std::string_view text, bool& value) {
  if (text != "true" && text != "false") return false;
  value = text == "true";
  return true;
}

std::variant<std::string, Base64DecodeError> decode_base64(std::string_view text) {
  using Kind = Base64DecodeError::Kind;
  const size_t first_pad = std::min(text.find('='), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (i < first_pad) {
      if (base64_symbol(c) < 0) return Base64DecodeError{Kind::InvalidByte, i, c};
    } else if (c != '=') {
      return Base64DecodeError{Kind::InvalidByte, first_pad, '='};
    } else if (i % 4 < 2) {
      // A pad may stand only third or fourth in its group of four, so "A=" fails here, as does a
      // pad that runs on into the next group.
      return Base64DecodeError{Kind::InvalidByte, first_pad, '='};
    }
  }
  const size_t symbols = first_pad;
  if (symbols % 4 == 1) return Base64DecodeError{Kind::InvalidLength, text.size(), 0};
  std::string bytes;
  bytes.reserve(symbols / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i < symbols; ++i) {
    bits = (bits << 6) | static_cast<uint32_t>(base64_symbol(static_cast<unsigned char>(text[i])));
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // Bits left over after the last whole byte must be zero: "TWE=" gives 18 bits, which are the two
  // bytes "Ma" and two zero bits. With no symbols the mask is 0, so symbols - 1 is not reached.
  if ((bits & ((1u << bit_count) - 1)) != 0) {
    return Base64DecodeError{Kind::InvalidLastSymbol, symbols - 1, static_cast<uint8_t>(text[symbols - 1])};
  }
  const size_t padding = text.size() - symbols;
  // Surplus pads failed in the loop, so this catches missing ones: two symbols in the last group
  // need two pads, three need one, a full group none.
  if (padding != (4 - symbols % 4) % 4) return Base64DecodeError{Kind::InvalidPadding, 0, 0};
  return bytes;
}

std::variant<Ipv6Addr, IpParseError> read_ip_addr(std::string_view text) {
  // inet_pton reads up to a NUL: a text holding one is no address.
  if (text.find('\0') != std::string_view::npos) return IpParseError{};
  const std::string zero_ended(text);
  Ipv6Addr v6{};
  // IPv4 is tried only after IPv6 fails and is returned in mapped form, so callers handle one
  // address type.
  if (inet_pton(AF_INET6, zero_ended.c_str(), v6.data()) == 1) return v6;
  std::array<uint8_t, 4> v4{};
  if (inet_pton(AF_INET, zero_ended.c_str(), v4.data()) == 1) return ipv4_mapped(v4[0], v4[1], v4[2], v4[3]);
  return IpParseError{};
}

std::variant<kerrix_common::DateTime, DateParseError> read_date(std::string_view text) {
  if (auto date = parse_rfc3339(text)) return *date;
  return DateParseError{"not an RFC 3339 date-time"};
}

}  // namespace kerrix
