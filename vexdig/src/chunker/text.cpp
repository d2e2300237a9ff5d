#include "chunker/text.h"

#include <utf8proc.h>

#include <cstdint>

namespace vexdig::chunker {
namespace {

// Whether the character at `pos` is white space; `length` gets its size in bytes (1 for a
// byte that starts no valid sequence).
bool white_at(std::string_view s, std::size_t pos, std::size_t& length) {
  const auto byte = static_cast<std::uint8_t>(s[pos]);
  length = 1;
  if (byte < 0x80) return is_white_space(byte);
  utf8proc_int32_t code_point = -1;
  const utf8proc_ssize_t size = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + pos),
                                                 static_cast<utf8proc_ssize_t>(s.size() - pos), &code_point);
  if (size <= 0 || code_point < 0) return false;
  length = static_cast<std::size_t>(size);
  return is_white_space(static_cast<char32_t>(code_point));
}

// Start of the character that ends right before `end`: the lead byte of a valid sequence
// ending there, else the byte before `end`.
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  for (int back = 0; back < 3 && start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80; ++back) --start;
  std::size_t length = 0;
  white_at(s, start, length);
  return start + length == end ? start : end - 1;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0, length = 0;
  while (begin < text.size() && white_at(text, begin, length)) begin += length;
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!white_at(text, start, length)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  return trim_white_space(text).empty();
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0, length = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size(); pos += length) {
    const bool white = white_at(text, pos, length);
    if (!white && !in_word) ++words;
    in_word = !white;
  }
  return words;
}

std::string_view last_word(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  std::size_t begin = 0, length = 0;
  for (std::size_t pos = 0; pos < trimmed.size(); pos += length) {
    if (white_at(trimmed, pos, length)) begin = pos + length;
  }
  return trimmed.substr(begin);
}

}  // namespace vexdig::chunker
