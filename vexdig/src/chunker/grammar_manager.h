// The compiled-in tree-sitter grammars, loaded on first use per language and kept for the
// owner's lifetime. A loaded `Grammar` pairs the grammar with its language extractor and
// knows which of the grammar's node symbols are definitions, so the tree walk tests a
// node with one table look-up.
//
// Not thread-safe: it belongs to one `SemanticChunker`, whose calls are exclusive anyway.
#pragma once

#include <tree_sitter/api.h>

#include <array>
#include <memory>
#include <vector>

#include "chunker/language_extractor.h"
#include "file/language.h"

namespace vexdig::chunker {

struct Grammar {
  Grammar(Language language, const TSLanguage* handle, const LanguageExtractor& extractor);

  [[nodiscard]] bool is_definition(TSSymbol symbol) const {
    return symbol < definition_symbols.size() && definition_symbols[symbol];
  }

  Language language;
  const TSLanguage* handle;  // static data of the compiled-in grammar
  const LanguageExtractor& extractor;
  std::vector<bool> definition_symbols;  // by symbol: a named node kind in `definition_types`
};

class GrammarManager {
 public:
  // The grammar of `language`, loaded now when this is its first use; nullptr for a
  // language without a grammar.
  [[nodiscard]] std::shared_ptr<const Grammar> get(Language language);

 private:
  std::array<std::shared_ptr<const Grammar>, 4> loaded_;  // by Language ordinal
};

}  // namespace vexdig::chunker
