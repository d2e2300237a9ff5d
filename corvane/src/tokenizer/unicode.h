// Unicode helpers of the tokenizer: UTF-8 stepping, the character classes the components
// test, normalization forms and lowercasing. Texts are UTF-8; the tokenizer repairs
// invalid input (`to_valid_utf8`) before any of these run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::tokenization {

// Decodes the code point starting at text[pos] and moves pos past it.
// Precondition: text is valid UTF-8 and pos < text.size().
char32_t next_code_point(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t cp);
[[nodiscard]] std::size_t utf8_length(char32_t cp);

[[nodiscard]] bool is_ascii(std::string_view text);
[[nodiscard]] bool is_valid_utf8(std::string_view text);
// Invalid byte sequences become U+FFFD.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

[[nodiscard]] bool is_whitespace(char32_t cp);       // the White_Space property
[[nodiscard]] bool is_control(char32_t cp);          // category C*, except tab, line feed and carriage return
[[nodiscard]] bool is_punctuation(char32_t cp);      // ASCII punctuation or category P*
[[nodiscard]] bool is_chinese_char(char32_t cp);     // CJK ideograph blocks
[[nodiscard]] bool is_nonspacing_mark(char32_t cp);  // category Mn
[[nodiscard]] bool is_mark(char32_t cp);             // category M*
[[nodiscard]] bool is_numeric(char32_t cp);          // category N*
[[nodiscard]] bool is_alphanumeric(char32_t cp);     // category L* or N*

enum class NormalForm { NFC, NFD, NFKC, NFKD };
[[nodiscard]] std::string normalize(std::string_view text, NormalForm form);
// Full Unicode lowercase mapping.
[[nodiscard]] std::string to_lower(std::string_view text);

// Length in bytes of the extended grapheme cluster starting at text[pos].
[[nodiscard]] std::size_t grapheme_length(std::string_view text, std::size_t pos);

}  // namespace corvane::tokenization
