// A named way of cutting text into tokens: one tokenizer with its filters, boxed.
//
//   TextAnalyzer analyzer = TextAnalyzer::of(LowerCaser{}.wrap(SimpleTokenizer{}));
//   TextAnalyzer copy = analyzer;  // an independent copy (its own token and buffers)
#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

// Boxes a tokenizer type (one with `Stream stream(text)`) behind `Tokenizer`; each
// `token_stream` allocates one stream.
template <typename T>
class BoxedTokenizer final : public Tokenizer {
 public:
  explicit BoxedTokenizer(T tokenizer) : tokenizer_(std::move(tokenizer)) {}
  [[nodiscard]] std::unique_ptr<TokenStream> token_stream(std::string_view text) override {
    return std::make_unique<typename T::Stream>(tokenizer_.stream(text));
  }
  [[nodiscard]] std::unique_ptr<Tokenizer> box_clone() const override {
    return std::make_unique<BoxedTokenizer<T>>(tokenizer_);
  }

 private:
  T tokenizer_;
};

class TextAnalyzer {
 public:
  explicit TextAnalyzer(std::unique_ptr<Tokenizer> tokenizer) : tokenizer_(std::move(tokenizer)) {}
  template <typename T>
  [[nodiscard]] static TextAnalyzer of(T tokenizer) {
    return TextAnalyzer(std::make_unique<BoxedTokenizer<T>>(std::move(tokenizer)));
  }

  TextAnalyzer(const TextAnalyzer& other) : tokenizer_(other.tokenizer_->box_clone()) {}
  TextAnalyzer& operator=(const TextAnalyzer& other) {
    if (this != &other) tokenizer_ = other.tokenizer_->box_clone();
    return *this;
  }
  TextAnalyzer(TextAnalyzer&&) noexcept = default;
  TextAnalyzer& operator=(TextAnalyzer&&) noexcept = default;

  // A stream over `text`; it borrows this analyzer and `text` until destroyed.
  [[nodiscard]] std::unique_ptr<TokenStream> token_stream(std::string_view text) {
    return tokenizer_->token_stream(text);
  }

 private:
  std::unique_ptr<Tokenizer> tokenizer_;
};

}  // namespace kerrix
