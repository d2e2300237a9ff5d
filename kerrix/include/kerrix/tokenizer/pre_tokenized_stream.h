// Text that arrives already cut into tokens, and the stream that hands those tokens out
// exactly as stored (no filter applies).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  bool operator==(const PreTokenizedString&) const = default;
};

class PreTokenizedStream final : public TokenStream {
 public:
  explicit PreTokenizedStream(PreTokenizedString tokenized) : tokenized_(std::move(tokenized)) {}

  bool advance() override;
  // Stops the process when called before the first `advance` or after the last token.
  [[nodiscard]] const Token& token() const override;
  [[nodiscard]] Token& token_mut() override;

 private:
  PreTokenizedString tokenized_;
  std::ptrdiff_t index_ = -1;
};

}  // namespace kerrix
