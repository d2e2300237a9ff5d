// The semantic chunker against a bare tree-sitter parse of the same files, per language.
// Each iteration parses every corpus file with the raw library (parse and free the tree),
// then chunks every file; the benchmark's time is the chunker's, and the counters give
// both throughputs and their ratio (chunker time / parse time).
//
//   build/bench/chunker_vs_parse                 # corpus: Debian's Python, npm's JavaScript
//   VEXDIG_BENCH_CORPUS=dir1:dir2 VEXDIG_BENCH_MAX_MB=32 build/bench/chunker_vs_parse
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "chunker/semantic_chunker.h"
#include "file/language.h"
#include "file/utf8.h"

extern "C" {
// Declared by hand with C linkage, so the names match the plain C symbols the grammar libraries
// export.
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_javascript();
const TSLanguage* tree_sitter_typescript();
}

namespace {

using vexdig::Language;

// `bytes` is the sum of the text sizes in `files`. The paths are kept because chunk_file takes one
// beside the text.
struct Corpus {
  std::vector<std::pair<std::filesystem::path, std::string>> files;
  std::size_t bytes = 0;
};

// The default case answers for TypeScript, so any other language would be parsed with that grammar
// without a warning. Callers pass only languages that has_syntax_grammar accepts, and a further
// grammar needs its own case here.
const TSLanguage* grammar_of(Language language) {
  switch (language) {
    case Language::Rust: return tree_sitter_rust();
    case Language::Python: return tree_sitter_python();
    case Language::JavaScript: return tree_sitter_javascript();
    default: return tree_sitter_typescript();
  }
}

// Splits the variable at colons and drops empty parts, so "a::b" gives a and b. Set but empty, it
// gives no roots, while the default folders apply only when it is unset.
std::vector<std::filesystem::path> corpus_roots() {
  const char* env = std::getenv("VEXDIG_BENCH_CORPUS");
  std::string list = env ? env : "/usr/lib/python3/dist-packages:/usr/lib/node_modules:/usr/share/cargo/registry";
  std::vector<std::filesystem::path> roots;
  std::stringstream stream(list);
  for (std::string root; std::getline(stream, root, ':');) {
    if (!root.empty()) roots.emplace_back(root);
  }
  return roots;
}

// Source files of the four grammar languages below the roots, valid UTF-8 only (as the
// indexer passes them), at most `max_bytes` per language, in directory order.
std::map<Language, Corpus> load_corpora(std::size_t max_bytes) {
  std::map<Language, Corpus> corpora;
  for (const auto& root : corpus_roots()) {
    std::error_code error;
    // A root that cannot be opened sets `error`, which skips the loop and goes on to the next root
    // instead of throwing.
    auto it = std::filesystem::recursive_directory_iterator(
        root, std::filesystem::directory_options::skip_permission_denied, error);
    for (; !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // A failure here costs only this entry, since increment sets `error` anew before the loop
      // tests it.
      if (!it->is_regular_file(error)) continue;
      const Language language = vexdig::language_from_path(it->path());
      if (!vexdig::has_syntax_grammar(language)) continue;
      Corpus& corpus = corpora[language];
      // Tested before the file is added, so the last file may pass the limit: with 15,900,000 of
      // 16,000,000 bytes held, a file of 300,000 is still taken. The walk goes on because other
      // languages may have room left.
      if (corpus.bytes >= max_bytes) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!vexdig::is_valid_utf8(text.str())) continue;
      corpus.bytes += text.str().size();
      corpus.files.emplace_back(it->path(), text.str());
    }
  }
  return corpora;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The parser and the chunker are made once, outside the timed spans, and reused for every file and
// iteration, so neither side's throughput includes that setup.
void chunker_vs_parse(benchmark::State& state, Language language, const Corpus& corpus) {
  std::unique_ptr<TSParser, decltype(&ts_parser_delete)> parser(ts_parser_new(), ts_parser_delete);
  ts_parser_set_language(parser.get(), grammar_of(language));
  vexdig::chunker::SemanticChunker chunker;
  double parse_seconds = 0, chunk_seconds = 0;
  std::size_t chunks = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& [path, text] : corpus.files) {
      // The null old tree makes this a full parse, not an incremental one. Freeing the tree falls
      // inside the timed span, just as each chunk result is destroyed inside the chunker's.
      TSTree* tree = ts_parser_parse_string(parser.get(), nullptr, text.data(), static_cast<uint32_t>(text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    }
    parse_seconds += seconds_since(start);

    start = std::chrono::steady_clock::now();
    for (const auto& [path, text] : corpus.files) {
      const auto result = chunker.chunk_file(language, path, text);
      chunks += result.size();
      benchmark::DoNotOptimize(result.data());
    }
    const double seconds = seconds_since(start);
    chunk_seconds += seconds;
    // Goes with UseManualTime at registration: without it the parse pass would count towards the
    // reported time.
    state.SetIterationTime(seconds);
  }
  // Covers all iterations, as both sums of seconds do. For 16,000,000 bytes and 5 iterations it is
  // 80, so 2 s of parsing gives 40 MB/s, and 8 s of chunking gives 10 MB/s and a ratio of 4.
  const double megabytes = static_cast<double>(corpus.bytes) * static_cast<double>(state.iterations()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(corpus.bytes) * state.iterations());
  state.counters["files"] = static_cast<double>(corpus.files.size());
  // Summed over the iterations above, so divided back to the chunks of one pass.
  state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
  state.counters["parse_MB/s"] = megabytes / parse_seconds;
  state.counters["chunk_MB/s"] = megabytes / chunk_seconds;
  state.counters["ratio"] = chunk_seconds / parse_seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const char* max_mb = std::getenv("VEXDIG_BENCH_MAX_MB");
  // The megabytes are cut to a whole number before the multiplication, so 2.5 gives 2,000,000
  // bytes.
  const std::size_t max_bytes = static_cast<std::size_t>(max_mb ? std::atof(max_mb) : 16.0) * 1000000;
  // The registered benchmarks refer to the entries of this map through std::cref, so it must stay
  // alive and unchanged until RunSpecifiedBenchmarks returns.
  static const std::map<Language, Corpus> corpora = load_corpora(max_bytes);
  for (const auto& [language, corpus] : corpora) {
    std::cerr << vexdig::language_name(language) << ": " << corpus.files.size() << " files, " << corpus.bytes
              << " bytes\n";
    benchmark::RegisterBenchmark(("chunker_vs_parse/" + std::string(vexdig::language_name(language))).c_str(),
                                 chunker_vs_parse, language, std::cref(corpus))
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (corpora.empty()) std::cerr << "no source files under VEXDIG_BENCH_CORPUS\n";
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
