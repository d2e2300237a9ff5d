// Tokenizers that cut text at character classes: `SimpleTokenizer` yields maximal runs of
// alphanumeric characters (ASCII letters and digits, characters with the Unicode
// Alphabetic property, and the number categories Nd, Nl, No); `WhitespaceTokenizer`
// yields maximal runs of characters other than the five ASCII blanks (space, tab, line
// feed, form feed, carriage return). Offsets are byte offsets; no case change. Bytes that
// are not valid UTF-8 separate simple tokens.
#pragma once

#include <cstddef>
#include <string_view>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

// True for the characters that simple tokens are made of.
[[nodiscard]] bool is_token_alphanumeric(char32_t c);

// The stream of both tokenizers: the classifier tells, at a byte offset, whether a token
// character starts there, and returns how many bytes the character there takes.
class CharClassTokenStream : public TokenStream {
 public:
  using Classifier = std::size_t (*)(std::string_view text, std::size_t offset, bool& is_token_char);

  CharClassTokenStream(std::string_view text, Token& token, Classifier classify)
      : text_(text), token_(&token), classify_(classify) {}

  bool advance() override;
  [[nodiscard]] const Token& token() const override { return *token_; }
  [[nodiscard]] Token& token_mut() override { return *token_; }

 private:
  std::string_view text_;
  std::size_t cursor_ = 0;
  Token* token_;
  Classifier classify_;
};

class SimpleTokenizer {
 public:
  using Stream = CharClassTokenStream;
  [[nodiscard]] Stream stream(std::string_view text);

 private:
  Token token_;
};

class WhitespaceTokenizer {
 public:
  using Stream = CharClassTokenStream;
  [[nodiscard]] Stream stream(std::string_view text);

 private:
  Token token_;
};

}  // namespace kerrix
