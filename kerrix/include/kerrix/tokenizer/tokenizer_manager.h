// The registry of analyzers by name that every index holds. Copies of a manager are
// handles on one registry: a registration through one is seen through all. Safe to share
// between threads (a reader-writer lock guards the names).
//
// Built-in analyzers (`with_builtin_analyzers`):
//   "raw"         the whole text as one token
//   "default"     simple tokens, those of 40 bytes or more dropped, lower-cased
//   "en_stem"     as "default", then the English Snowball stemmer
//   "whitespace"  runs of characters other than ASCII blanks, unchanged
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kerrix/tokenizer/text_analyzer.h"

namespace kerrix {

class TokenizerManager {
 public:
  // An empty registry.
  TokenizerManager();
  // A registry holding the four built-in analyzers.
  [[nodiscard]] static TokenizerManager with_builtin_analyzers();

  // Stores `analyzer` under `name`, replacing one registered before.
  void register_analyzer(std::string_view name, TextAnalyzer analyzer);
  // A copy of the analyzer registered under `name`, or nullopt.
  [[nodiscard]] std::optional<TextAnalyzer> get(std::string_view name) const;

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace kerrix
