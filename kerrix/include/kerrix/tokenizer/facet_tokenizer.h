// `FacetTokenizer`: one token per ancestor path of an encoded facet (segments joined by
// the byte 0x00), the root (empty text) first, each token's text an encoded prefix, so
// that a term of any ancestor finds the facet's documents.
#pragma once

#include <cstddef>
#include <string_view>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

class FacetTokenStream final : public TokenStream {
 public:
  FacetTokenStream(std::string_view encoded_facet, Token& token) : text_(encoded_facet), token_(&token) {}
  bool advance() override;
  [[nodiscard]] const Token& token() const override { return *token_; }
  [[nodiscard]] Token& token_mut() override { return *token_; }

 private:
  enum class State { RootNotEmitted, UpToPosition, Terminated };
  std::string_view text_;
  Token* token_;
  State state_ = State::RootNotEmitted;
  std::size_t cursor_ = 0;
};

class FacetTokenizer {
 public:
  using Stream = FacetTokenStream;
  // Every token of the stream has position 0 and offsets 0; only the text grows.
  [[nodiscard]] Stream stream(std::string_view encoded_facet);

 private:
  Token token_;
};

}  // namespace kerrix
