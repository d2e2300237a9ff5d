// The store's statistics (`VectorStore::stats`, behind `stats`, `list`, `/health` and
// `/status`) read from the kept counts, against the full pass over every record that
// computes the same numbers, on the same store in the same iterations. Counters:
// kept_us, scan_us, ratio (scan / kept: how many times faster the kept counts are).
//
//   build/bench/store_stats_bench            (100,000 chunks of 8,000 files, 384 dimensions)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace {

namespace fs = std::filesystem;
using vexdig::vectordb::VectorStore;

constexpr std::size_t kChunks = 100000, kFiles = 8000, kDimensions = 384;

struct Store {
  fs::path dir;
  std::optional<VectorStore> store;
  Store() {
    std::string path = (fs::temp_directory_path() / "vexdig-stats-bench-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();
    dir = path;
    vexdig::QUIET_MODE = true;
    store = VectorStore::open(dir / ".vexdig.db", kDimensions);
    std::vector<vexdig::EmbeddedChunk> chunks(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i) {
      auto& c = chunks[i].chunk;
      c.content = "fn handler_" + std::to_string(i) + "() {\n" + std::string(600, 'x') + "\n}";
      c.path = "/home/user/project/src/module_" + std::to_string(i % kFiles) + ".rs";
      c.hash = std::string(64, 'a');
      chunks[i].embedding.assign(kDimensions, static_cast<float>(i % 7 + 1));
    }
    (void)insert_in_batches(*store, std::move(chunks));
  }
  ~Store() {
    store.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void kept_vs_scan(benchmark::State& state) {
  static const Store fixture;
  const VectorStore& store = *fixture.store;
  double kept_seconds = 0, scan_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const auto stats = store.stats();
    const double seconds = seconds_since(start);
    kept_seconds += seconds;
    state.SetIterationTime(seconds);

    start = std::chrono::steady_clock::now();
    std::set<std::string> paths;
    {
      const auto txn = store.begin_read();
      store.for_each_chunk(txn, [&](std::uint32_t, const vexdig::vectordb::ChunkMetadata& r) { paths.insert(r.path); });
    }
    scan_seconds += seconds_since(start);
    if (paths.size() != stats.total_files) state.SkipWithError("the kept counts disagree with the scan");
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["kept_us"] = kept_seconds * 1e6 / iterations;
  state.counters["scan_us"] = scan_seconds * 1e6 / iterations;
  state.counters["ratio"] = scan_seconds / kept_seconds;
}

// A fixed count: the scan of each iteration costs far more than the timed kept read.
BENCHMARK(kept_vs_scan)->UseManualTime()->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
