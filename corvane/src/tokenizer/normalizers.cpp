/*
 * Rewrites text in place through steps built from JSON. make_normalizer reads the fields while it
 * builds, so one that fails its check throws before any text is processed, and it calls itself to
 * build the steps of a Sequence. Mark removal and BERT cleaning share map_code_points, which
 * decodes the text once and lets a callback write the result; the other steps edit or replace the
 * string directly.
 */
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "json_fields.h"
#include "normalizer.h"
#include "pattern.h"
#include "precompiled.h"
#include "unicode.h"

namespace corvane::tokenization {
namespace {

// Applies `keep` to every code point: it appends the replacement text (possibly nothing).
template <typename Map>
void map_code_points(std::string& text, Map&& map) {
  std::string out;
  // An eighth more than the input leaves room for some growth, such as added spaces, without
  // another allocation.
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    // next_code_point moves `pos` past the character, so the bytes from `start` to `pos` are its
    // original spelling, which callbacks can copy without encoding `cp` again.
    char32_t cp = next_code_point(text, pos);
    map(out, cp, std::string_view(text).substr(start, pos - start));
  }
  text = std::move(out);
}

void strip_marks(std::string& text, bool (*is_removed)(char32_t)) {
  // ASCII text has no marks, so it is left as it is without a copy.
  if (is_ascii(text)) return;
  map_code_points(text, [&](std::string& out, char32_t cp, std::string_view bytes) {
    if (!is_removed(cp)) out.append(bytes);
  });
}

class BertNormalizer final : public Normalizer {
 public:
  BertNormalizer(bool clean_text, bool handle_chinese_chars, bool strip_accents, bool lowercase)
      : clean_text_(clean_text),
        handle_chinese_chars_(handle_chinese_chars),
        strip_accents_(strip_accents),
        lowercase_(lowercase) {}

  void normalize(std::string& text) const override {
    if (clean_text_ || handle_chinese_chars_) {
      map_code_points(text, [&](std::string& out, char32_t cp, std::string_view bytes) {
        if (clean_text_) {
          // Returning without an append deletes the character. This test comes before the
          // whitespace test, so a character that meets both is dropped and not turned into a
          // space.
          if (cp == 0 || cp == 0xFFFD || is_control(cp)) return;
          if (is_whitespace(cp)) {
            out.push_back(' ');
            return;
          }
        }
        if (handle_chinese_chars_ && is_chinese_char(cp)) {
          // Spaces on both sides make the character a word of its own for a later whitespace
          // split: "a中b" becomes "a 中 b".
          out.push_back(' ');
          out.append(bytes);
          out.push_back(' ');
          return;
        }
        out.append(bytes);
      });
    }
    if (strip_accents_ && !is_ascii(text)) {
      // Decomposition comes first because the mark filter sees single code points: é becomes e
      // plus U+0301, and the mark is then dropped. The qualified name is needed because the member
      // normalize hides the free function.
      text = tokenization::normalize(text, NormalForm::NFD);
      strip_marks(text, &is_nonspacing_mark);
    }
    if (lowercase_) text = to_lower(text);
  }

 private:
  bool clean_text_, handle_chinese_chars_, strip_accents_, lowercase_;
};

class UnicodeForm final : public Normalizer {
 public:
  explicit UnicodeForm(NormalForm form) : form_(form) {}
  void normalize(std::string& text) const override { text = tokenization::normalize(text, form_); }

 private:
  NormalForm form_;
};

class Lowercase final : public Normalizer {
 public:
  void normalize(std::string& text) const override { text = to_lower(text); }
};

// Removes marks that are code points of their own. A precomposed é passes unchanged unless an
// earlier step such as NFD has split it.
class StripAccents final : public Normalizer {
 public:
  void normalize(std::string& text) const override { strip_marks(text, &is_mark); }
};

class Strip final : public Normalizer {
 public:
  Strip(bool left, bool right) : left_(left), right_(right) {}

  void normalize(std::string& text) const override {
    std::size_t begin = 0;
    std::size_t end = text.size();
    if (left_) {
      while (begin < end) {
        std::size_t next = begin;
        if (!is_whitespace(next_code_point(text, next))) break;
        begin = next;
      }
    }
    if (right_) {
      while (end > begin) {
        // Backs up over UTF-8 continuation bytes (10xxxxxx) to the first byte of the last
        // character. For a one-byte letter followed by a three-byte space, `end` is 4 and `start`
        // goes 3, 2, 1.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t probe = start;
        if (!is_whitespace(next_code_point(text, probe))) break;
        end = start;
      }
    }
    text = text.substr(begin, end - begin);
  }

 private:
  bool left_, right_;
};

class Replace final : public Normalizer {
 public:
  Replace(Pattern pattern, std::string content) : pattern_(std::move(pattern)), content_(std::move(content)) {}

  void normalize(std::string& text) const override {
    // The spans index the original text, so inserted content is not searched again. For "a-b" with
    // "-" replaced by "+", the match [1, 2) gives "a", then "+", then the tail "b".
    auto matches = pattern_.find_all(text);
    if (matches.empty()) return;
    std::string out;
    out.reserve(text.size());
    std::size_t last = 0;
    for (auto [begin, end] : matches) {
      out.append(text, last, begin - last);
      out.append(content_);
      last = end;
    }
    out.append(text, last, std::string::npos);
    text = std::move(out);
  }

 private:
  Pattern pattern_;
  std::string content_;
};

class Prepend final : public Normalizer {
 public:
  explicit Prepend(std::string prefix) : prefix_(std::move(prefix)) {}
  void normalize(std::string& text) const override {
    // Empty text stays empty instead of turning into a lone prefix.
    if (!text.empty()) text.insert(0, prefix_);
  }

 private:
  std::string prefix_;
};

class SequenceNormalizer final : public Normalizer {
 public:
  explicit SequenceNormalizer(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}
  void normalize(std::string& text) const override {
    for (const auto& step : steps_) step->normalize(text);
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

}  // namespace

std::unique_ptr<Normalizer> make_normalizer(const nlohmann::json& spec) {
  const std::string type = type_of(spec, "normalizer");
  if (type == "BertNormalizer") {
    // Read first because it is also the default for strip_accents: with lowercase false and
    // strip_accents missing or null, accents stay.
    bool lowercase = field_or(spec, type, "lowercase", true);
    return std::make_unique<BertNormalizer>(field_or(spec, type, "clean_text", true),
                                            field_or(spec, type, "handle_chinese_chars", true),
                                            field_or(spec, type, "strip_accents", lowercase), lowercase);
  }
  if (type == "NFC") return std::make_unique<UnicodeForm>(NormalForm::NFC);
  if (type == "NFD") return std::make_unique<UnicodeForm>(NormalForm::NFD);
  if (type == "NFKC") return std::make_unique<UnicodeForm>(NormalForm::NFKC);
  if (type == "NFKD") return std::make_unique<UnicodeForm>(NormalForm::NFKD);
  if (type == "Lowercase") return std::make_unique<Lowercase>();
  if (type == "StripAccents") return std::make_unique<StripAccents>();
  if (type == "Strip") {
    return std::make_unique<Strip>(field_or(spec, type, "strip_left", true), field_or(spec, type, "strip_right", true));
  }
  if (type == "Replace") {
    const nlohmann::json* pattern = find_field(spec, "pattern");
    if (!pattern) fail_field(type, "pattern", "present");
    return std::make_unique<Replace>(Pattern::from_json(*pattern), required_field<std::string>(spec, type, "content"));
  }
  if (type == "Prepend") return std::make_unique<Prepend>(required_field<std::string>(spec, type, "prepend"));
  if (type == "Precompiled") return make_precompiled(spec);
  if (type == "Sequence") {
    const nlohmann::json* list = find_field(spec, "normalizers");
    if (!list || !list->is_array()) fail_field(type, "normalizers", "a list");
    std::vector<std::unique_ptr<Normalizer>> steps;
    for (const auto& step : *list) steps.push_back(make_normalizer(step));
    return std::make_unique<SequenceNormalizer>(std::move(steps));
  }
  fail_unknown_type("normalizer", type);
}

}  // namespace corvane::tokenization
