/*
 * Keeps text analyzers by name behind a reader-writer lock. Registering takes the lock exclusively
 * and replaces an analyzer of the same name; get() takes it shared and hands out a copy. A manager
 * made by with_builtin_analyzers() starts with four of them.
 */
#include "kerrix/tokenizer/tokenizer_manager.h"

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "kerrix/tokenizer/filters.h"
#include "kerrix/tokenizer/raw_tokenizer.h"
#include "kerrix/tokenizer/simple_tokenizer.h"

namespace kerrix {

struct TokenizerManager::Registry {
  // With std::equal_to<> this lets find() take a string_view without building a std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  mutable std::shared_mutex mutex;
  std::unordered_map<std::string, TextAnalyzer, Hash, std::equal_to<>> analyzers;
};

TokenizerManager::TokenizerManager() : registry_(std::make_shared<Registry>()) {}

TokenizerManager TokenizerManager::with_builtin_analyzers() {
  TokenizerManager manager;
  // The innermost part runs first: words are split, long ones dropped, the rest lower-cased.
  // Snowball stemmers expect lower case, so stemming comes after.
  const auto lower_cased_words = [] { return LowerCaser{}.wrap(RemoveLongFilter{40}.wrap(SimpleTokenizer{})); };
  manager.register_analyzer("raw", TextAnalyzer::of(RawTokenizer{}));
  manager.register_analyzer("default", TextAnalyzer::of(lower_cased_words()));
  manager.register_analyzer("en_stem", TextAnalyzer::of(Stemmer{StemmerLanguage::English}.wrap(lower_cased_words())));
  manager.register_analyzer("whitespace", TextAnalyzer::of(WhitespaceTokenizer{}));
  return manager;
}

void TokenizerManager::register_analyzer(std::string_view name, TextAnalyzer analyzer) {
  const std::unique_lock lock(registry_->mutex);
  registry_->analyzers.insert_or_assign(std::string(name), std::move(analyzer));
}

std::optional<TextAnalyzer> TokenizerManager::get(std::string_view name) const {
  const std::shared_lock lock(registry_->mutex);
  const auto found = registry_->analyzers.find(name);
  if (found == registry_->analyzers.end()) return std::nullopt;
  // Copied while the lock is still held.
  return found->second;
}

}  // namespace kerrix
