/*
 * Cuts text into pieces in two stages: a predicate on code points or a Pattern finds matching
 * spans, and split_spans turns those and the gaps between them into the parts to keep. split_each
 * applies this to a list of pieces and tracks which piece still begins at the start of the input.
 * ByteLevel and Metaspace also rewrite the text. make_pre_tokenizer builds the objects from JSON
 * and calls itself for the steps of a Sequence. Scratch buffers are reused per thread, so the
 * matches from code_point_matches must be consumed before its next call.
 */
#include <nlohmann/json.hpp>
#include <utility>

#include "byte_level.h"
#include "json_fields.h"
#include "pre_tokenizer.h"
#include "unicode.h"

namespace corvane::tokenization {

SplitBehavior parse_split_behavior(const nlohmann::json& value, const std::string& component) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    if (name == "Removed") return SplitBehavior::Removed;
    if (name == "Isolated") return SplitBehavior::Isolated;
    if (name == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
    if (name == "MergedWithNext") return SplitBehavior::MergedWithNext;
    if (name == "Contiguous") return SplitBehavior::Contiguous;
  }
  fail_field(component, "behavior", "one of Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous");
}

std::vector<Span> split_spans(std::size_t size, const std::vector<Span>& matches, SplitBehavior behavior, bool invert) {
  struct Part {
    Span span;
    bool is_match;
  };
  // Kept per thread: fresh buffers for every text make the allocator return and re-fault pages.
  thread_local std::vector<Part> parts;
  reset_scratch(parts);
  std::size_t last = 0;
  for (auto [begin, end] : matches) {
    // `last` is the end of the previous match, so there is a gap just when `begin` lies beyond it.
    // With size 5 and the match [2, 3), the parts are [0, 2), [2, 3) and [3, 5); `invert` swaps
    // which of them count as matches.
    if (begin > last) parts.push_back({{last, begin}, invert});
    parts.push_back({{begin, end}, !invert});
    last = end;
  }
  if (last < size) parts.push_back({{last, size}, invert});

  std::vector<Span> out;
  out.reserve(parts.size());
  bool previous_match = false;
  switch (behavior) {
    case SplitBehavior::Removed:
      for (const auto& part : parts) {
        if (!part.is_match) out.push_back(part.span);
      }
      break;
    case SplitBehavior::Isolated:
      for (const auto& part : parts) out.push_back(part.span);
      break;
    case SplitBehavior::MergedWithPrevious:
      for (const auto& part : parts) {
        // A match joins the part before it unless that was a match as well. "a--b" split on "-"
        // gives "a-", "-", "b".
        if (part.is_match && !previous_match && !out.empty()) {
          out.back().second = part.span.second;
        } else {
          out.push_back(part.span);
        }
        previous_match = part.is_match;
      }
      break;
    case SplitBehavior::MergedWithNext:
      // Walks backwards so that the part to the right is already in `out`, and restores the order
      // afterwards. "a--b" gives "a", "-", "-b".
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->is_match && !previous_match && !out.empty()) {
          out.back().first = it->span.first;
        } else {
          out.push_back(it->span);
        }
        previous_match = it->is_match;
      }
      std::reverse(out.begin(), out.end());
      break;
    case SplitBehavior::Contiguous:
      for (const auto& part : parts) {
        // Joins neighbours of the same kind: matches [1, 2) and [2, 3) become [1, 3). The empty
        // test is for a first part that is not a match, which equals the initial false with
        // nothing to join.
        if (part.is_match == previous_match && !out.empty()) {
          out.back().second = part.span.second;
        } else {
          out.push_back(part.span);
        }
        previous_match = part.is_match;
      }
      break;
  }
  // An empty span in `matches` becomes an empty part, which is dropped here whatever the behavior.
  std::erase_if(out, [](const Span& span) { return span.first == span.second; });
  return out;
}

namespace {

// Replaces every piece by the parts `spans_of(text)` gives.
template <typename SpansOf>
void split_each(std::vector<Piece>& pieces, SpansOf&& spans_of) {
  thread_local std::vector<Piece> out;
  reset_scratch(out);
  for (auto& piece : pieces) {
    for (auto [begin, end] : spans_of(std::string_view(piece.text))) {
      // A part keeps `at_start` if its piece had it and the part begins at byte 0. When " ab" is
      // split on whitespace, "ab" begins at 1 and loses the flag.
      out.push_back({piece.text.substr(begin, end - begin), piece.at_start && begin == 0});
    }
  }
  pieces.swap(out);
}

// Every code point for which `is_match` holds, as its own match. The result lives until the
// thread's next call.
template <typename Predicate>
const std::vector<Span>& code_point_matches(std::string_view text, Predicate&& is_match) {
  thread_local std::vector<Span> matches;
  reset_scratch(matches);
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (is_match(next_code_point(text, pos))) matches.emplace_back(start, pos);
  }
  return matches;
}

std::vector<Span> split_on_whitespace(std::string_view text) {
  return split_spans(text.size(), code_point_matches(text, is_whitespace), SplitBehavior::Removed);
}

class BertPreTokenizer final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    // Whitespace goes first, then punctuation is cut out of the remaining words: "hi, you" becomes
    // "hi", ",", "you".
    split_each(pieces, split_on_whitespace);
    split_each(pieces, [](std::string_view text) {
      return split_spans(text.size(), code_point_matches(text, is_punctuation), SplitBehavior::Isolated);
    });
  }
};

class WhitespaceSplit final : public PreTokenizer {
 public:
  void pre_tokenize(std::vector<Piece>& pieces) const override { split_each(pieces, split_on_whitespace); }
};

class PatternSplit final : public PreTokenizer {
 public:
  PatternSplit(Pattern pattern, SplitBehavior behavior, bool invert)
      : pattern_(std::move(pattern)), behavior_(behavior), invert_(invert) {}

  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_each(pieces, [&](std::string_view text) {
      return split_spans(text.size(), pattern_.find_all(text), behavior_, invert_);
    });
  }

 private:
  Pattern pattern_;
  SplitBehavior behavior_;
  bool invert_;
};

class Punctuation final : public PreTokenizer {
 public:
  explicit Punctuation(SplitBehavior behavior) : behavior_(behavior) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_each(pieces, [&](std::string_view text) {
      return split_spans(text.size(), code_point_matches(text, is_punctuation), behavior_);
    });
  }

 private:
  SplitBehavior behavior_;
};

class Digits final : public PreTokenizer {
 public:
  explicit Digits(bool individual) : individual_(individual) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_each(pieces, [&](std::string_view text) {
      // "a12" gives "a", "1", "2" when isolated and "a", "12" when contiguous.
      return split_spans(text.size(), code_point_matches(text, is_numeric),
                         individual_ ? SplitBehavior::Isolated : SplitBehavior::Contiguous);
    });
  }

 private:
  bool individual_;
};

class CharDelimiterSplit final : public PreTokenizer {
 public:
  explicit CharDelimiterSplit(char32_t delimiter) : delimiter_(delimiter) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    split_each(pieces, [&](std::string_view text) {
      return split_spans(text.size(), code_point_matches(text, [&](char32_t cp) { return cp == delimiter_; }),
                         SplitBehavior::Removed);
    });
  }

 private:
  char32_t delimiter_;
};

class ByteLevel final : public PreTokenizer {
 public:
  ByteLevel(bool add_prefix_space, bool use_regex)
      : add_prefix_space_(add_prefix_space),
        regex_(use_regex ? std::optional(Pattern::regex(kByteLevelPattern)) : std::nullopt) {}

  void pre_tokenize(std::vector<Piece>& pieces) const override {
    if (add_prefix_space_) {
      for (auto& piece : pieces) {
        // Applies to every piece, not just the first, and runs before the split so that the
        // expression can take the space as part of the first word.
        if (!piece.text.starts_with(' ')) piece.text.insert(0, " ");
      }
    }
    if (regex_) {
      split_each(pieces, [&](std::string_view text) {
        // The expression leaves the last space of a run to the word after it: "a  b" gives "a", "
        // ", " b".
        return split_spans(text.size(), regex_->find_all(text), SplitBehavior::Isolated);
      });
    }
    // Must come last: the prefix test and the expression work on the original characters, and a
    // space is no longer a space after the mapping.
    for (auto& piece : pieces) piece.text = to_byte_level(piece.text);
  }

 private:
  bool add_prefix_space_;
  std::optional<Pattern> regex_;
};

enum class PrependScheme { Always, Never, First };

class Metaspace final : public PreTokenizer {
 public:
  Metaspace(std::string replacement, PrependScheme scheme, bool split)
      : replacement_(std::move(replacement)), scheme_(scheme), split_(split) {}

  void pre_tokenize(std::vector<Piece>& pieces) const override {
    for (auto& piece : pieces) {
      std::string text;
      text.reserve(piece.text.size() + replacement_.size());
      // Scanning bytes is enough because no byte of a multi-byte UTF-8 character equals a space.
      // Tabs and other whitespace are kept.
      for (char c : piece.text) {
        if (c == ' ') {
          text.append(replacement_);
        } else {
          text.push_back(c);
        }
      }
      // First depends on `at_start`, so pieces cut from later in the input get no prefix.
      bool prepend = scheme_ == PrependScheme::Always || (scheme_ == PrependScheme::First && piece.at_start);
      // A text that began with a space already starts with the replacement and gets no second one.
      if (prepend && !text.starts_with(replacement_)) text.insert(0, replacement_);
      piece.text = std::move(text);
    }
    if (split_) {
      Pattern delimiter = Pattern::literal(replacement_);
      split_each(pieces, [&](std::string_view text) {
        // The replacement opens the word that follows it: "a b" with "_" and a prefix becomes
        // "_a_b", then "_a" and "_b".
        return split_spans(text.size(), delimiter.find_all(text), SplitBehavior::MergedWithNext);
      });
    }
  }

 private:
  std::string replacement_;
  PrependScheme scheme_;
  bool split_;
};

class SequencePreTokenizer final : public PreTokenizer {
 public:
  explicit SequencePreTokenizer(std::vector<std::unique_ptr<PreTokenizer>> steps) : steps_(std::move(steps)) {}
  void pre_tokenize(std::vector<Piece>& pieces) const override {
    for (const auto& step : steps_) step->pre_tokenize(pieces);
  }

 private:
  std::vector<std::unique_ptr<PreTokenizer>> steps_;
};

char32_t single_code_point(const std::string& text, const std::string& component, const std::string& field) {
  std::size_t pos = 0;
  if (text.empty()) fail_field(component, field, "a single character");
  char32_t cp = next_code_point(text, pos);
  // Bytes left over mean a second code point, so a letter followed by a combining mark is refused
  // too.
  if (pos != text.size()) fail_field(component, field, "a single character");
  return cp;
}

}  // namespace

std::unique_ptr<PreTokenizer> make_pre_tokenizer(const nlohmann::json& spec) {
  const std::string type = type_of(spec, "pre_tokenizer");
  if (type == "BertPreTokenizer") return std::make_unique<BertPreTokenizer>();
  if (type == "WhitespaceSplit") return std::make_unique<WhitespaceSplit>();
  if (type == "Whitespace") {
    // With `invert` set, Removed drops the gaps between words and symbol runs. In "hi, you" the
    // gap [3, 4) goes, leaving "hi", "," and "you".
    return std::make_unique<PatternSplit>(Pattern::regex(R"(\w+|[^\w\s]+)"), SplitBehavior::Removed, true);
  }
  if (type == "Punctuation") {
    const nlohmann::json* behavior = find_field(spec, "behavior");
    return std::make_unique<Punctuation>(behavior ? parse_split_behavior(*behavior, type) : SplitBehavior::Isolated);
  }
  if (type == "Digits") return std::make_unique<Digits>(field_or(spec, type, "individual_digits", false));
  if (type == "CharDelimiterSplit") {
    return std::make_unique<CharDelimiterSplit>(
        single_code_point(required_field<std::string>(spec, type, "delimiter"), type, "delimiter"));
  }
  if (type == "ByteLevel") {
    return std::make_unique<ByteLevel>(field_or(spec, type, "add_prefix_space", true),
                                       field_or(spec, type, "use_regex", true));
  }
  if (type == "Metaspace") {
    std::string replacement = field_or<std::string>(spec, type, "replacement", "\xE2\x96\x81");
    // Called for its check alone; the text itself is passed on. The default is three bytes but one
    // code point, so it passes.
    single_code_point(replacement, type, "replacement");
    PrependScheme scheme =
        field_or(spec, type, "add_prefix_space", true) ? PrependScheme::Always : PrependScheme::Never;
    // Read after add_prefix_space so that it takes precedence when both are given.
    if (const nlohmann::json* value = find_field(spec, "prepend_scheme")) {
      std::string name = value->is_string() ? value->get<std::string>() : "";
      if (name == "always") {
        scheme = PrependScheme::Always;
      } else if (name == "never") {
        scheme = PrependScheme::Never;
      } else if (name == "first") {
        scheme = PrependScheme::First;
      } else {
        fail_field(type, "prepend_scheme", "one of always, never, first");
      }
    }
    return std::make_unique<Metaspace>(std::move(replacement), scheme, field_or(spec, type, "split", true));
  }
  if (type == "Split") {
    const nlohmann::json* pattern = find_field(spec, "pattern");
    const nlohmann::json* behavior = find_field(spec, "behavior");
    if (!pattern) fail_field(type, "pattern", "present");
    if (!behavior) fail_field(type, "behavior", "present");
    return std::make_unique<PatternSplit>(Pattern::from_json(*pattern), parse_split_behavior(*behavior, type),
                                          field_or(spec, type, "invert", false));
  }
  if (type == "Sequence") {
    const nlohmann::json* list = find_field(spec, "pretokenizers");
    if (!list || !list->is_array()) fail_field(type, "pretokenizers", "a list");
    std::vector<std::unique_ptr<PreTokenizer>> steps;
    // The list order is kept because later steps split what earlier ones leave.
    for (const auto& step : *list) steps.push_back(make_pre_tokenizer(step));
    return std::make_unique<SequencePreTokenizer>(std::move(steps));
  }
  fail_unknown_type("pre_tokenizer", type);
}

}  // namespace corvane::tokenization
