/*
 * Loads tree-sitter grammars on first request and keeps them, so that later calls for the same
 * language share one object. Each Grammar turns its extractor's list of definition type names into
 * a table indexed by symbol number, which lets a node be tested without comparing strings.
 */
#include "chunker/grammar_manager.h"

#include <algorithm>
#include <string_view>

#include "logging/log.h"

extern "C" {
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
}

namespace vexdig::chunker {

Grammar::Grammar(Language language, const TSLanguage* handle, const LanguageExtractor& extractor)
    : language(language), handle(handle), extractor(extractor) {
  const auto types = extractor.definition_types();
  const std::uint32_t count = ts_language_symbol_count(handle);
  definition_symbols.resize(count);
  for (std::uint32_t symbol = 0; symbol < count; ++symbol) {
    const auto id = static_cast<TSSymbol>(symbol);
    // Leaves out anonymous tokens and auxiliary symbols, whose names could equal that of a listed
    // type.
    if (ts_language_symbol_type(handle, id) != TSSymbolTypeRegular) continue;
    const std::string_view name = ts_language_symbol_name(handle, id);
    definition_symbols[symbol] = std::find(types.begin(), types.end(), name) != types.end();
  }
}

std::shared_ptr<const Grammar> GrammarManager::get(Language language) {
  if (!has_syntax_grammar(language)) return nullptr;
  // A reference into the cache, so the assignments below fill it. A language that the switch does
  // not list leaves its slot empty and gives null at each call.
  auto& slot = loaded_[static_cast<std::size_t>(language)];
  if (slot) return slot;
  switch (language) {
    case Language::Rust: slot = std::make_shared<Grammar>(language, tree_sitter_rust(), rust_extractor()); break;
    case Language::Python: slot = std::make_shared<Grammar>(language, tree_sitter_python(), python_extractor()); break;
    case Language::JavaScript:
      slot = std::make_shared<Grammar>(language, tree_sitter_javascript(), javascript_extractor());
      break;
    case Language::TypeScript:
      slot = std::make_shared<Grammar>(language, tree_sitter_typescript(), javascript_extractor());
      break;
    default: return nullptr;
  }
  logging::debug("vexdig::chunker::grammar", "Loaded grammar for {}", language_name(language));
  return slot;
}

}  // namespace vexdig::chunker
