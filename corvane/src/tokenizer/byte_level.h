// The byte-level alphabet: every byte mapped to a printable character, so that a byte
// string can be spelled with ordinary vocabulary entries (space is "Ġ", line feed "Ċ").
#pragma once

#include <string>
#include <string_view>

namespace corvane::tokenization {

// The UTF-8 text of the character that stands for every byte of `text`.
[[nodiscard]] std::string to_byte_level(std::string_view text);

// The regular expression that splits text into byte-level words.
inline constexpr std::string_view kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

}  // namespace corvane::tokenization
