// UTF-8 checks of byte strings read from index files, terms and queries.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kerrix_common {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
[[nodiscard]] bool is_valid_utf8(std::span<const uint8_t> bytes);
[[nodiscard]] inline bool is_valid_utf8(std::string_view text) {
  return is_valid_utf8(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// The code points of well-formed UTF-8 text; none for other bytes.
[[nodiscard]] std::optional<std::u32string> decode_utf8(std::string_view text);

// The bytes as text, each byte that does not start a well-formed sequence replaced by U+FFFD.
[[nodiscard]] std::string to_utf8_lossy(std::span<const uint8_t> bytes);

}  // namespace kerrix_common
