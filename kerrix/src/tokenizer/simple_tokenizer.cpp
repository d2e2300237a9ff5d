/*
 * Splits text into runs of token characters. One stream class does the scanning for both
 * tokenizers; the classifier passed by stream() decides what a token character is and how many
 * bytes to step. advance() skips separators, then extends the token to the next separator or the
 * end.
 */
#include "kerrix/tokenizer/simple_tokenizer.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kerrix {
namespace {

bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::size_t classify_alphanumeric(std::string_view text, std::size_t offset, bool& is_token_char) {
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte < 0x80) {
    is_token_char = is_ascii_alphanumeric(byte);
    return 1;
  }
  std::size_t next = offset;
  UChar32 c = 0;
  U8_NEXT(text.data(), next, text.size(), c);
  // Malformed bytes give a negative c and count as a separator; U8_NEXT still moves past them, so
  // the scan goes on.
  is_token_char = c >= 0 && is_token_alphanumeric(static_cast<char32_t>(c));
  return next - offset;
}

std::size_t classify_non_blank(std::string_view text, std::size_t offset, bool& is_token_char) {
  const char c = text[offset];
  is_token_char = !(c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r');
  // One byte is enough: the bytes of a multi-byte UTF-8 character never equal an ASCII blank, so
  // no character is cut.
  return 1;
}

}  // namespace

bool is_token_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alphanumeric(static_cast<unsigned char>(c));
  const auto code = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
  const auto category = u_charType(code);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

bool CharClassTokenStream::advance() {
  token_->text.clear();
  ++token_->position;  // wraps to 0 for the first token
  bool is_token_char = false;
  while (cursor_ < text_.size()) {
    const std::size_t length = classify_(text_, cursor_, is_token_char);
    if (is_token_char) break;
    cursor_ += length;
  }
  if (cursor_ == text_.size()) return false;
  // In "Hi, é1" with the alphanumeric classifier the tokens span bytes 0 to 2 and 4 to 7, as é
  // takes two bytes.
  token_->offset_from = cursor_;
  while (cursor_ < text_.size()) {
    const std::size_t length = classify_(text_, cursor_, is_token_char);
    if (!is_token_char) break;
    cursor_ += length;
  }
  token_->offset_to = cursor_;
  token_->text.append(text_.substr(token_->offset_from, cursor_ - token_->offset_from));
  return true;
}

SimpleTokenizer::Stream SimpleTokenizer::stream(std::string_view text) {
  token_.reset();
  return Stream(text, token_, classify_alphanumeric);
}

WhitespaceTokenizer::Stream WhitespaceTokenizer::stream(std::string_view text) {
  token_.reset();
  return Stream(text, token_, classify_non_blank);
}

}  // namespace kerrix
