// Character classes of the query language, and UTF-8 decoding of valid text
// (kerrix_common::is_valid_utf8 tells valid text).
#pragma once

#include <cstddef>
#include <string_view>

namespace kerrix_query_grammar::detail {

// One decoded character and the number of bytes it takes.
struct Char {
  char32_t code = 0;
  std::size_t length = 0;
};

// The character starting at `pos` of valid UTF-8 `text`; `pos` < size.
[[nodiscard]] inline Char decode_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  const char32_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {((lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (lead < 0xF0) return {((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  return {((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
}

// The separator between terms: space, tab, line feed, carriage return.
[[nodiscard]] constexpr bool is_blank(char32_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The Unicode White_Space property.
[[nodiscard]] constexpr bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

[[nodiscard]] constexpr bool is_one_of(char32_t c, std::u32string_view set) {
  return set.find(c) != set.npos;
}

// Characters that end a field name unless escaped by a backslash.
[[nodiscard]] constexpr bool is_field_special(char32_t c) {
  return is_one_of(c, U"+^`:{}\"[]()!\\* ");
}

[[nodiscard]] constexpr bool is_word_start(char32_t c) {
  return !is_unicode_white_space(c) && !is_one_of(c, U"\"()-:[]^`{}");
}

[[nodiscard]] constexpr bool is_word_continuation(char32_t c) {
  return !is_unicode_white_space(c) && !is_one_of(c, U"\"():[]^{}");
}

[[nodiscard]] constexpr bool is_range_word_start(char32_t c) {
  return !is_unicode_white_space(c) && !is_one_of(c, U"\"()[]`{}");
}

[[nodiscard]] constexpr bool is_range_word_continuation(char32_t c) {
  return !is_unicode_white_space(c) && !is_one_of(c, U"\"()[]{}");
}

[[nodiscard]] constexpr bool is_digit(char32_t c) {
  return c >= '0' && c <= '9';
}

}  // namespace kerrix_query_grammar::detail
