// Reading a person's answer line.
#pragma once

#include <string_view>

namespace vexdig::cli {

// `text` without the Unicode white space (the White_Space property: ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at both ends.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace vexdig::cli
