/*
 * Decodes UTF-8 strictly by byte ranges and encodes single code points. One routine judges the
 * sequence at a position and reports either its length or how many bytes to skip; validation stops
 * at its first failure, while lossy conversion writes a replacement and goes on after the skipped
 * bytes. Since at least one byte is reported each time, the loops built on it make progress on any
 * input.
 */
#include "file/utf8.h"

#include <cstddef>
#include <cstdint>

namespace vexdig {
namespace {

// Length of the well-formed sequence starting at `i`, or 0 when the bytes there are ill-formed;
// `consumed` is set to the length of the maximal ill-formed subpart in that case (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t lead = byte(i);
  // Set before any return, so a caller that skips `consumed` bytes moves on even when the lead
  // byte itself is bad.
  consumed = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  // C0 and C1 are left out because they could only start overlong forms; they end in the last
  // branch together with stray continuation bytes and F5 to FF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (i + k >= s.size()) return 0;
    const std::uint8_t b = byte(i + k);
    // Only the second byte has a narrowed range, which is enough to rule out overlong forms,
    // surrogates and values above U+10FFFF.
    const std::uint8_t lo = k == 1 ? low : 0x80;
    const std::uint8_t hi = k == 1 ? high : 0xBF;
    if (b < lo || b > hi) return 0;
    // Counts the bytes accepted so far. E2 82 41 fails at 41 with `consumed` 2, so the "A" is read
    // again as its own character; ED A0 80 fails at A0 with `consumed` 1.
    consumed = k + 1;
  }
  return length;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t& consumed) {
  return sequence_length(bytes, i, consumed);
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<std::uint8_t>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, consumed);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: one bad byte turns into three bytes of U+FFFD, so the result can outgrow
  // the input.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = sequence_length(bytes, i, consumed);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      i += consumed;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

// The range of `code` picks one to four bytes, each continuation byte carrying six bits. U+20AC
// takes the three-byte branch and becomes E2 82 AC. The value is not checked, so the caller keeps
// to the range.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace vexdig
