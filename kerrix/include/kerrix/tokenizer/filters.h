// Token filters. Each wraps an inner tokenizer type into a new tokenizer type whose stream
// holds the inner stream by value, so a whole analyzer is one stream object:
//   RemoveLongFilter{40}  drops tokens whose text is `limit` bytes or longer (the dropped
//                         token still takes its position, leaving a gap);
//   LowerCaser            lower-cases each character by its full Unicode mapping, with no
//                         language or context rule (a capital sigma always becomes σ);
//   Stemmer{language}     replaces each text by its Snowball stem.
//
//   auto tokenizer = Stemmer{StemmerLanguage::English}.wrap(LowerCaser{}.wrap(SimpleTokenizer{}));
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kerrix/tokenizer/token.h"

namespace kerrix {

template <typename Inner>
class RemoveLongTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    Stream(typename Inner::Stream inner, std::size_t limit) : inner_(std::move(inner)), limit_(limit) {}
    bool advance() override {
      while (inner_.advance()) {
        if (inner_.token().text.size() < limit_) return true;
      }
      return false;
    }
    [[nodiscard]] const Token& token() const override { return inner_.token(); }
    [[nodiscard]] Token& token_mut() override { return inner_.token_mut(); }

   private:
    typename Inner::Stream inner_;
    std::size_t limit_;
  };

  RemoveLongTokenizer(Inner inner, std::size_t limit) : inner_(std::move(inner)), limit_(limit) {}
  [[nodiscard]] Stream stream(std::string_view text) { return Stream(inner_.stream(text), limit_); }

 private:
  Inner inner_;
  std::size_t limit_;
};

struct RemoveLongFilter {
  std::size_t limit = 40;  // tokens of this many bytes or more are dropped
  template <typename Inner>
  [[nodiscard]] RemoveLongTokenizer<Inner> wrap(Inner inner) const {
    return {std::move(inner), limit};
  }
};

// Lower-cases `text` into `out` (cleared first) by the full per-character mapping.
void lower_case_full(std::string_view text, std::string& out);

template <typename Inner>
class LowerCaserTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    Stream(typename Inner::Stream inner, std::string& buffer) : inner_(std::move(inner)), buffer_(&buffer) {}
    bool advance() override {
      if (!inner_.advance()) return false;
      std::string& text = inner_.token_mut().text;
      if (is_ascii(text)) {
        for (char& c : text) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
      } else {
        lower_case_full(text, *buffer_);
        std::swap(text, *buffer_);
      }
      return true;
    }
    [[nodiscard]] const Token& token() const override { return inner_.token(); }
    [[nodiscard]] Token& token_mut() override { return inner_.token_mut(); }

   private:
    static bool is_ascii(std::string_view text) {
      for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
      }
      return true;
    }
    typename Inner::Stream inner_;
    std::string* buffer_;
  };

  explicit LowerCaserTokenizer(Inner inner) : inner_(std::move(inner)) {}
  [[nodiscard]] Stream stream(std::string_view text) {
    buffer_.clear();
    return Stream(inner_.stream(text), buffer_);
  }

 private:
  Inner inner_;
  std::string buffer_;
};

struct LowerCaser {
  template <typename Inner>
  [[nodiscard]] LowerCaserTokenizer<Inner> wrap(Inner inner) const {
    return LowerCaserTokenizer<Inner>(std::move(inner));
  }
};

// The Snowball stemmers, numbered in this order (English is 3).
enum class StemmerLanguage : std::uint8_t {
  Arabic,
  Danish,
  Dutch,
  English,
  Finnish,
  French,
  German,
  Greek,
  Hungarian,
  Italian,
  Norwegian,
  Portuguese,
  Romanian,
  Russian,
  Spanish,
  Swedish,
  Tamil,
  Turkish,
};

// One Snowball stemmer of a language. Not thread-safe: each stream makes its own.
class SnowballStemmer {
 public:
  explicit SnowballStemmer(StemmerLanguage language);
  SnowballStemmer(SnowballStemmer&&) noexcept;
  SnowballStemmer& operator=(SnowballStemmer&&) noexcept;
  ~SnowballStemmer();

  // Writes the stem of UTF-8 `word` into `out`; false (and `out` untouched) when the
  // stemmer could not run.
  bool stem(std::string_view word, std::string& out);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

template <typename Inner>
class StemmerTokenizer {
 public:
  class Stream final : public TokenStream {
   public:
    Stream(typename Inner::Stream inner, StemmerLanguage language) : inner_(std::move(inner)), stemmer_(language) {}
    bool advance() override {
      if (!inner_.advance()) return false;
      std::string& text = inner_.token_mut().text;
      if (stemmer_.stem(text, buffer_)) std::swap(text, buffer_);
      return true;
    }
    [[nodiscard]] const Token& token() const override { return inner_.token(); }
    [[nodiscard]] Token& token_mut() override { return inner_.token_mut(); }

   private:
    typename Inner::Stream inner_;
    SnowballStemmer stemmer_;
    std::string buffer_;
  };

  StemmerTokenizer(Inner inner, StemmerLanguage language) : inner_(std::move(inner)), language_(language) {}
  [[nodiscard]] Stream stream(std::string_view text) { return Stream(inner_.stream(text), language_); }

 private:
  Inner inner_;
  StemmerLanguage language_;
};

struct Stemmer {
  StemmerLanguage language = StemmerLanguage::English;
  template <typename Inner>
  [[nodiscard]] StemmerTokenizer<Inner> wrap(Inner inner) const {
    return {std::move(inner), language};
  }
};

}  // namespace kerrix
