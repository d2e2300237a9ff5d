// Throughput of the "default" analyzer on the text of a large source tree (the files
// under $KERRIX_BENCH_TREE, else /usr/include, up to 32 MiB). The reference, measured in
// the same run over the same bytes, is ICU's word break iterator reading the UTF-8 text
// directly; the counter "vs_icu_words" is analyzer time over reference time.
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "kerrix/tokenizer/tokenizer_manager.h"

namespace {

// Joins the regular files below the root into one string. Directory order is unspecified, so on a
// tree above the limit the files that get in can differ between machines.
std::string source_tree_text() {
  const char* root = std::getenv("KERRIX_BENCH_TREE");
  constexpr std::size_t kLimit = 32u << 20;
  std::string text;
  std::error_code error;
  // With the error_code overload a root that cannot be opened yields the end iterator, and the
  // text stays empty. The size is checked before each file, not within it, so the last one can
  // carry the text past 32 MiB.
  for (auto it = std::filesystem::recursive_directory_iterator(root != nullptr ? root : "/usr/include", error);
       it != std::filesystem::recursive_directory_iterator() && text.size() < kLimit; it.increment(error)) {
    if (error || !it->is_regular_file(error)) continue;
    std::ifstream file(it->path(), std::ios::binary);
    // A file that could not be opened contributes no bytes here, only the newline below.
    text.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Keeps the last word of one file from merging with the first word of the next.
    text += '\n';
  }
  return text;
}

const std::string& corpus() {
  static const std::string text = source_tree_text();
  return text;
}

std::size_t icu_word_count(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  // The UText reads the string in place without converting it to UTF-16, so the string must stay
  // alive and unchanged until utext_close.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  words->setText(utext, status);
  std::size_t count = 0;
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; end = words->next()) {
    // The iterator also stops after spaces and punctuation, whose status is UBRK_WORD_NONE. For
    // "foo(bar)" it returns four boundaries, of which two count as words.
    if (words->getRuleStatus() != UBRK_WORD_NONE) ++count;
  }
  utext_close(utext);
  return count;
}

void BM_DefaultAnalyzer(benchmark::State& state) {
  const std::string& text = corpus();
  kerrix::TextAnalyzer analyzer = kerrix::TokenizerManager::with_builtin_analyzers().get("default").value();
  // The text is loaded before this point, so reading the files is not part of the reference, which
  // is a single pass.
  const auto reference_start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(icu_word_count(text));
  const double reference_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reference_start).count();

  std::size_t tokens = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto stream = analyzer.token_stream(text);
    while (stream->advance()) ++tokens;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / state.iterations();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  // Tokens add up over all iterations, so the division gives the count for one pass over the text.
  state.counters["tokens"] = static_cast<double>(tokens) / state.iterations();
  state.counters["vs_icu_words"] = seconds / reference_seconds;
}

BENCHMARK(BM_DefaultAnalyzer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
