// Tokens and the streams that yield them: every tokenizer and filter of the engine
// implements `TokenStream`, and analyzers hold their tokenizer as a boxed `Tokenizer`.
//
//   TextAnalyzer analyzer = TokenizerManager::with_builtin_analyzers().get("default").value();
//   auto stream = analyzer.token_stream("Hello, World!");
//   while (stream->advance()) use(stream->token());   // hello, world
//
// A stream borrows its tokenizer (it writes into the tokenizer's reusable token) and the
// text; both must outlive it. Streams and tokenizers belong to one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace kerrix {

struct Token {
  std::size_t offset_from = 0;  // byte offset of the first byte in the source text
  std::size_t offset_to = 0;    // byte offset one past the last byte
  // Position in the stream; the largest value before the first token, so that the first
  // increment wraps to 0.
  std::size_t position = std::numeric_limits<std::size_t>::max();
  std::string text;
  std::size_t position_length = 1;

  // Back to the fresh state; the text keeps its storage.
  void reset();

  bool operator==(const Token&) const = default;
};

class TokenStream {
 public:
  virtual ~TokenStream() = default;

  // Moves to the next token; false when the stream is exhausted.
  virtual bool advance() = 0;
  // The current token; only after `advance` returned true.
  [[nodiscard]] virtual const Token& token() const = 0;
  [[nodiscard]] virtual Token& token_mut() = 0;
  // `advance`, then the current token, or nullptr when exhausted.
  virtual const Token* next() { return advance() ? &token() : nullptr; }
  // Calls `sink` with every remaining token.
  virtual void process(const std::function<void(const Token&)>& sink) {
    while (advance()) sink(token());
  }
};

// A tokenizer with its filters, as analyzers hold it.
class Tokenizer {
 public:
  virtual ~Tokenizer() = default;
  // A stream over `text`; it borrows this tokenizer and `text` until destroyed.
  [[nodiscard]] virtual std::unique_ptr<TokenStream> token_stream(std::string_view text) = 0;
  // An independent copy with its own reusable token and buffers.
  [[nodiscard]] virtual std::unique_ptr<Tokenizer> box_clone() const = 0;
};

}  // namespace kerrix
