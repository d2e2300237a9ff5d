/*
 * Checks and decodes UTF-8 one sequence at a time. The three public functions walk the bytes with
 * sequence_length and differ in what a result of 0 means: validation returns false, decoding
 * returns no value, and lossy conversion substitutes U+FFFD. Empty input is valid and gives empty
 * text.
 */
#include "kerrix_common/utf8.h"

namespace kerrix_common {

namespace {

// Length of the well-formed sequence at `i`, or 0 when it is not one.
size_t sequence_length(std::span<const uint8_t> bytes, size_t i) {
  const uint8_t lead = bytes[i];
  if (lead < 0x80) return 1;
  size_t length = 0;
  // Range allowed for the second byte. It narrows for four leads: 0xE0 and 0xF0 to refuse overlong
  // forms, 0xED to refuse surrogates, and 0xF4 to stay at or below U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > bytes.size()) return 0;
  if (bytes[i + 1] < low || bytes[i + 1] > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = sequence_length(bytes, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::u32string chars;
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = sequence_length(bytes, i);
    if (length == 0) return std::nullopt;
    // The mask keeps the payload bits of the lead, 0x0F for three bytes: E2 82 AC gives 2, then
    // 0x82, then 0x20AC.
    char32_t c = length == 1 ? bytes[i] : bytes[i] & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (bytes[i + k] & 0x3F);
    chars.push_back(c);
    i += length;
  }
  return chars;
}

std::string to_utf8_lossy(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const size_t length = sequence_length(bytes, i);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      // Steps a single byte, so a truncated E2 82 becomes two replacement characters.
      ++i;
    } else {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), length);
      i += length;
    }
  }
  return text;
}

}  // namespace kerrix_common
