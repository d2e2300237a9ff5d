/*
 * Checks UTF-8 one character at a time: the lead byte sets the length, then the following bytes
 * and the decoded code are tested.
 */
#include "characters.h"

namespace kerrix_query_grammar::detail {

bool is_valid_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto is_continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      minimum = 0x10000;
    } else {
      return false;
    }
    // Must run before decode_at, which reads the later bytes without a bounds check.
    for (std::size_t k = 1; k < length; ++k) {
      if (!is_continuation(i + k)) return false;
    }
    const char32_t code = decode_at(text, i).code;
    // E0 80 80 decodes to 0, below 0x800, and is refused as overlong; ED A0 80 gives the surrogate
    // 0xD800.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

}  // namespace kerrix_query_grammar::detail
