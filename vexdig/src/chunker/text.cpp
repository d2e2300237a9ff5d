#include "chunker/text.h"

#include <cstdint>

namespace vexdig::chunker {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes the code point at `pos`; on an invalid sequence returns kInvalid and the length
// of its maximal invalid subpart (at least 1), as the Unicode standard recommends.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need = 0;
  char32_t cp = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kInvalid, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return {kInvalid, i};
    const std::uint8_t b = byte(pos + i);
    const std::uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {kInvalid, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1};
}

// Start of the character that ends just before `end` (a lead byte, or a lone byte).
std::size_t previous_start(std::string_view s, std::size_t end) {
  std::size_t start = end - 1;
  for (std::size_t back = 0; back < 3 && start > 0 && (static_cast<std::uint8_t>(s[start]) & 0xC0) == 0x80; ++back) {
    --start;
  }
  const Decoded d = decode(s, start);
  return d.code_point != kInvalid && start + d.length == end ? start : end - 1;
}

bool white_at(std::string_view s, std::size_t pos, std::size_t& length) {
  const Decoded d = decode(s, pos);
  length = d.length;
  return d.code_point != kInvalid && is_white_space(d.code_point);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<std::uint8_t>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(bytes, pos);
    if (d.code_point == kInvalid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Decoded d = decode(bytes, pos);
    if (d.code_point == kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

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
    if (!white_at(text, start, length) || start + length != end) break;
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
  std::string_view trimmed = trim_white_space(text);
  std::size_t begin = 0, length = 0;
  for (std::size_t pos = 0; pos < trimmed.size(); pos += length) {
    if (white_at(trimmed, pos, length)) begin = pos + length;
  }
  return trimmed.substr(begin);
}

}  // namespace vexdig::chunker
