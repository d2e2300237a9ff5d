// `RawTokenizer`: the whole text as one token (an empty text gives one empty token).
#pragma once

#include <cstddef>
#include <string_view>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

class RawTokenStream final : public TokenStream {
 public:
  explicit RawTokenStream(Token& token) : token_(&token) {}
  bool advance() override;
  [[nodiscard]] const Token& token() const override { return *token_; }
  [[nodiscard]] Token& token_mut() override { return *token_; }

 private:
  Token* token_;
  bool has_token_ = true;
};

class RawTokenizer {
 public:
  using Stream = RawTokenStream;
  [[nodiscard]] Stream stream(std::string_view text);

 private:
  Token token_;
};

}  // namespace kerrix
