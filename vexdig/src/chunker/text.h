// Unicode white space for the chunkers: trimming, blank tests and word counts. White
// space is Unicode's White_Space property; bytes that do not decode as UTF-8 count as
// ordinary (non-space) characters, so every routine accepts any bytes.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexdig::chunker {

// True for the code points of Unicode's White_Space property.
[[nodiscard]] bool is_white_space(char32_t code_point);

// `text` without the white space at both ends.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or all white space.
[[nodiscard]] bool is_blank(std::string_view text);

// The number of maximal runs of characters that are not white space.
[[nodiscard]] std::size_t count_words(std::string_view text);

// The last such run, or empty when there is none.
[[nodiscard]] std::string_view last_word(std::string_view text);

}  // namespace vexdig::chunker
