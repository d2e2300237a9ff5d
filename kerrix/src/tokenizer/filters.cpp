/*
 * Lower-cases UTF-8 text and stems words for the token filters. lower_case_full() takes one
 * character at a time, with a short path for ASCII and ICU for the others. SnowballStemmer owns a
 * libstemmer object, created for one language and reused by stem() for word after word.
 */
#include "kerrix/tokenizer/filters.h"

#include <libstemmer.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <string>

#include "kerrix_common/fatal.h"

namespace kerrix {

void lower_case_full(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(std::max<std::size_t>(50, text.size()));
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, text.size(), c);
    if (c < 0) {  // not UTF-8: kept as it is
      out.append(text.substr(start, i - start));
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      continue;
    }
    // One character alone under the root locale: its unconditional full mapping.
    std::array<UChar, 2> source{};
    int32_t source_length = 0;
    U16_APPEND_UNSAFE(source.data(), source_length, c);
    std::array<UChar, 8> lower{};
    UErrorCode status = U_ZERO_ERROR;
    // With no neighbours to look at, a capital sigma becomes the ordinary small sigma even at the
    // end of a word.
    const int32_t lower_length =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), source.data(), source_length, "", &status);
    if (U_FAILURE(status)) {
      out.append(text.substr(start, i - start));
      continue;
    }
    // A mapping can be longer than its source: U+0130 gives U+0069 and U+0307, so its two bytes
    // become the three bytes 69 CC 87.
    for (int32_t k = 0; k < lower_length;) {
      UChar32 mapped = 0;
      U16_NEXT_UNSAFE(lower.data(), k, mapped);
      std::array<char, 4> bytes{};
      int32_t length = 0;
      U8_APPEND_UNSAFE(bytes.data(), length, mapped);
      out.append(bytes.data(), static_cast<std::size_t>(length));
    }
  }
}

namespace {

// The names must stand in the order of the enumerators, since the value is the index; at() throws
// for a value past the last name.
const char* snowball_name(StemmerLanguage language) {
  static constexpr std::array<const char*, 18> kNames = {
      "arabic",  "danish",    "dutch",      "english",  "finnish", "french",  "german",  "greek", "hungarian",
      "italian", "norwegian", "portuguese", "romanian", "russian", "spanish", "swedish", "tamil", "turkish"};
  return kNames.at(static_cast<std::size_t>(language));
}

}  // namespace

struct SnowballStemmer::Handle {
  sb_stemmer* stemmer = nullptr;
  ~Handle() { sb_stemmer_delete(stemmer); }
};

SnowballStemmer::SnowballStemmer(StemmerLanguage language) : handle_(std::make_unique<Handle>()) {
  handle_->stemmer = sb_stemmer_new(snowball_name(language), "UTF_8");
  if (handle_->stemmer == nullptr) {
    // Every language of the enumeration ships with the library; only memory can run out.
    kerrix_common::fatal(std::string("cannot create the ") + snowball_name(language) + " stemmer");
  }
}

// Defaulted here, where Handle is complete, as unique_ptr needs in order to delete it.
SnowballStemmer::SnowballStemmer(SnowballStemmer&&) noexcept = default;
SnowballStemmer& SnowballStemmer::operator=(SnowballStemmer&&) noexcept = default;
SnowballStemmer::~SnowballStemmer() = default;

bool SnowballStemmer::stem(std::string_view word, std::string& out) {
  // The result lies in a buffer of the stemmer that the next call overwrites, so it is copied out
  // below.
  const sb_symbol* stemmed =
      sb_stemmer_stem(handle_->stemmer, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
  // On failure `out` keeps its old content.
  if (stemmed == nullptr) return false;
  out.assign(reinterpret_cast<const char*>(stemmed), static_cast<std::size_t>(sb_stemmer_length(handle_->stemmer)));
  return true;
}

}  // namespace kerrix
