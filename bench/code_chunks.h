// A corpus of real code chunks for the full-text benchmarks: the chunks vexdig's chunker
// makes of the source trees of code_identifiers.h, the first `count` in walk order. Made
// once and kept in a cache file that later runs read back.
//
//   std::vector<CodeChunk> chunks = code_chunks(100'000, "KERRIX_TERMDICT_BENCH_TREES", cache_path);
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct CodeChunk {
  std::string content;
  std::optional<std::string> signature;
  std::string path;
  std::string kind;  // chunk_kind_name
};

// At most `count` chunks (fewer when the trees hold fewer); the cache is rewritten when it
// is missing, unreadable or holds fewer, so benchmarks asking for different counts share it.
[[nodiscard]] std::vector<CodeChunk> code_chunks(size_t count, const char* trees_variable,
                                                 const std::filesystem::path& cache);

}  // namespace bench
