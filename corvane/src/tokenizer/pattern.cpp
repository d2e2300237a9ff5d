/*
 * Finds the matches of a literal or a regular expression and returns them as byte spans. from_json
 * picks the kind, and the presence of a compiled expression later tells find_all which search to
 * run. An expression is compiled once, when its pattern is built, after a one-time setup of the
 * library; copies of a Pattern share the compiled form.
 */
#include "pattern.h"

#include <oniguruma.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "corvane/error.h"

namespace corvane::tokenization {

// Owns the Oniguruma object. Patterns hold it through a shared_ptr, so it is freed once, with the
// last copy.
struct Pattern::Compiled {
  OnigRegex regex = nullptr;
  ~Compiled() { onig_free(regex); }
};

namespace {

void initialize_oniguruma() {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

struct RegionDeleter {
  // The 1 frees the region itself as well as its position arrays.
  void operator()(OnigRegion* region) const { onig_region_free(region, 1); }
};

}  // namespace

Pattern Pattern::literal(std::string text) {
  Pattern pattern;
  pattern.literal_ = std::move(text);
  return pattern;
}

Pattern Pattern::regex(std::string_view expression) {
  initialize_oniguruma();
  auto compiled = std::make_shared<Compiled>();
  OnigErrorInfo info{};
  const auto* begin = reinterpret_cast<const OnigUChar*>(expression.data());
  int status = onig_new(&compiled->regex, begin, begin + expression.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                        ONIG_SYNTAX_RUBY, &info);
  if (status != ONIG_NORMAL) {
    OnigUChar message[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(message, status, &info);
    throw Error(
        "Invalid regular expression '" + std::string(expression) + "': " + reinterpret_cast<const char*>(message),
        ErrorKind::InvalidData);
  }
  Pattern pattern;
  pattern.regex_ = std::move(compiled);
  return pattern;
}

Pattern Pattern::from_json(const nlohmann::json& spec) {
  if (spec.is_object()) {
    if (auto it = spec.find("String"); it != spec.end() && it->is_string()) return literal(it->get<std::string>());
    if (auto it = spec.find("Regex"); it != spec.end() && it->is_string()) return regex(it->get<std::string>());
  }
  throw Error("Pattern must be {\"String\": ...} or {\"Regex\": ...}, got " + spec.dump(), ErrorKind::InvalidData);
}

std::vector<Span> Pattern::find_all(std::string_view text) const {
  std::vector<Span> matches;
  if (!regex_) {
    // An empty literal would be found again at the same position without moving the search on, so
    // the loop below would not end.
    if (literal_.empty()) return matches;
    for (std::size_t pos = text.find(literal_); pos != std::string_view::npos;
         pos = text.find(literal_, pos + literal_.size())) {
      matches.emplace_back(pos, pos + literal_.size());
    }
    return matches;
  }
  std::unique_ptr<OnigRegion, RegionDeleter> region(onig_region_new());
  const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = begin + text.size();
  std::size_t start = 0;
  while (start <= text.size()) {
    // The search gets the whole text with a separate start, so lookbehind and anchors still see
    // what comes before `start`, and the reported offsets count from the first byte of the text.
    int found = onig_search(regex_->regex, begin, end, begin + start, end, region.get(), ONIG_OPTION_NONE);
    if (found < 0) break;
    auto match_begin = static_cast<std::size_t>(region->beg[0]);
    auto match_end = static_cast<std::size_t>(region->end[0]);
    // Empty matches are not reported but must still move `start`, or the same one would be found
    // again.
    if (match_end > match_begin) {
      matches.emplace_back(match_begin, match_end);
      start = match_end;
    } else {
      // Step over one whole character after an empty match.
      start = match_begin + 1;
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
    }
  }
  return matches;
}

}  // namespace corvane::tokenization
