// UTF-8 checks and conversions for path and file texts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vexdig {

// True when `bytes` is well-formed UTF-8 as a whole (no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut off at the end).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, so a valid prefix of a cut-off sequence becomes one U+FFFD).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// The parts of `bytes` in order: each well-formed run through `valid`, each byte of an
// ill-formed sequence through `invalid`.
template <typename Valid, typename Invalid>
void for_each_utf8_part(std::string_view bytes, Valid&& valid, Invalid&& invalid);

// Length of the well-formed sequence at `i` of `bytes`, or 0 when the bytes there are
// ill-formed (`consumed` then holds the length of the maximal ill-formed subpart).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i, std::size_t& consumed);

template <typename Valid, typename Invalid>
void for_each_utf8_part(std::string_view bytes, Valid&& valid, Invalid&& invalid) {
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = utf8_sequence_length(bytes, i, consumed);
    if (length > 0) {
      i += length;
      continue;
    }
    if (i > run) valid(bytes.substr(run, i - run));
    for (std::size_t k = 0; k < consumed; ++k) invalid(static_cast<unsigned char>(bytes[i + k]));
    i += consumed;
    run = i;
  }
  if (bytes.size() > run) valid(bytes.substr(run));
}

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);

}  // namespace vexdig
