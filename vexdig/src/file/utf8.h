// UTF-8 checks and conversions for path and file texts.
#pragma once

#include <string>
#include <string_view>

namespace vexdig {

// True when `bytes` is well-formed UTF-8 as a whole (no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut off at the end).
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each ill-formed sequence replaced by U+FFFD (one replacement per
// maximal ill-formed subpart, so a valid prefix of a cut-off sequence becomes one U+FFFD).
[[nodiscard]] std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of the code point `code` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);

}  // namespace vexdig
