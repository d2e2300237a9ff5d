// The patterns of Split pre-tokenizers and Replace normalizers: a literal text or an
// Oniguruma regular expression (Ruby syntax, UTF-8).
#pragma once

#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::tokenization {

using Span = std::pair<std::size_t, std::size_t>;  // [begin, end) in bytes

class Pattern {
 public:
  [[nodiscard]] static Pattern literal(std::string text);
  // Throws corvane::Error when the expression does not compile.
  [[nodiscard]] static Pattern regex(std::string_view expression);
  // {"String": text} or {"Regex": expression}.
  [[nodiscard]] static Pattern from_json(const nlohmann::json& spec);

  // Non-overlapping, non-empty matches from left to right.
  [[nodiscard]] std::vector<Span> find_all(std::string_view text) const;

 private:
  struct Compiled;
  std::string literal_;
  std::shared_ptr<const Compiled> regex_;  // null for a literal
};

}  // namespace corvane::tokenization
