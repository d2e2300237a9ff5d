// Searches of a server's store value: `VectorStore::search`, which answers from the kept
// snapshot and its reader, against a read transaction and a reader opened for every search
// (how the store searched before it kept them), on the same store in the same iterations,
// from 1 and 4 threads at once, for 10 and 200 neighbours. Both sides must give the same
// hits. Counters: kept_per_s, fresh_per_s (searches per second) and ratio (kept / fresh).
//
//   build/bench/kept_snapshot_bench        (30,000 chunks of 384 dimensions)
#include <benchmark/benchmark.h>
#include <bosquet/reader.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clustered_vectors.h"
#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace {

namespace fs = std::filesystem;
using vexdig::vectordb::VectorHit;
using vexdig::vectordb::VectorStore;

// With four threads, 4 x 16 searches cover each of the 64 queries once per round; a single thread
// searches the first 16 only.
constexpr std::size_t kChunks = 30000, kDimensions = 384, kQueries = 64, kSearchesPerThread = 16;

// Owns the temporary directory, the store inside it and the query vectors. The constructor inserts
// all chunks before it builds the index, because both search paths read the built trees.
struct Store {
  fs::path dir;
  std::optional<VectorStore> store;
  std::vector<std::vector<float>> queries;
  Store() {
    std::string path = (fs::temp_directory_path() / "vexdig-kept-bench-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();
    dir = path;
    vexdig::QUIET_MODE = true;
    std::mt19937_64 gen(42);
    const auto vectors = bench::clustered_vectors(kChunks, kDimensions, gen);
    queries = bench::clustered_vectors(kQueries, kDimensions, gen);
    std::vector<vexdig::EmbeddedChunk> chunks(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i) {
      auto& c = chunks[i].chunk;
      c.content = "fn handler_" + std::to_string(i) + "() {\n" + std::string(400, 'x') + "\n}";
      c.path = "/home/user/project/src/module_" + std::to_string(i % 2000) + ".rs";
      c.hash = std::string(64, 'a');
      chunks[i].embedding = vectors[i];
    }
    (void)insert_in_batches(*store_value(), std::move(chunks));
    store->build_index();
  }
  // Opens the store into the optional and hands out a pointer into it, so the pointer holds only
  // as long as `store` is neither reset nor assigned again.
  VectorStore* store_value() {
    store = VectorStore::open(dir / ".vexdig.db", kDimensions);
    return &*store;
  }
  ~Store() {
    // The store is closed before its directory is deleted beneath it.
    store.reset();
    // The overload with an error code does not throw, which matters in a destructor, where an
    // escaping exception would end the process.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

// The search as the store made it before it kept a snapshot.
std::vector<VectorHit> fresh_search(const VectorStore& store, std::span<const float> query, std::size_t limit) {
  // One read transaction serves the reader and the chunk lookups, so vectors and records come from
  // the same state of the store.
  bosquet::lmdb::Txn txn = store.begin_read();
  const bosquet::Reader reader = bosquet::Reader::open(txn, 0, bosquet::lmdb::Dbi::open(txn, "vectors", 0));
  std::vector<VectorHit> hits;
  for (const bosquet::Neighbour& found : reader.query_nearest(txn, query, limit)) {
    // A neighbour without a stored record is passed over, so the result can hold fewer than
    // `limit` hits.
    if (auto record = store.get_chunk(txn, found.item)) {
      // The last value turns the distance into a score that grows with closeness: a distance of
      // 0.25 gives 0.75.
      hits.push_back({std::move(*record), found.item, found.distance, 1.0f - found.distance});
    }
  }
  return hits;
}

// Order counts, and distances are compared exactly rather than within a tolerance, so both sides
// must compute the same floats. The score is left out because the reference derives it from the
// distance.
bool same_hits(const std::vector<VectorHit>& a, const std::vector<VectorHit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].chunk_id != b[i].chunk_id || a[i].distance != b[i].distance ||
        a[i].metadata.content != b[i].metadata.content) {
      return false;
    }
  }
  return true;
}

// Seconds for `threads` threads making kSearchesPerThread searches each.
double run_searches(std::size_t threads, const std::function<void(std::size_t)>& search) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> running;
  for (std::size_t t = 0; t < threads; ++t) {
    // `t` is captured by value because the loop changes it while earlier threads run. The rest can
    // go by reference, since the threads are joined before the function returns.
    running.emplace_back([&, t] {
      // Each thread takes its own stretch of queries: thread 3 starts at 3 * 16 = 48 and ends at
      // 63. The modulo wraps the index should there be more threads than queries allow.
      for (std::size_t i = 0; i < kSearchesPerThread; ++i) search((t * kSearchesPerThread + i) % kQueries);
    });
  }
  for (std::thread& thread : running) thread.join();
  // Starting and joining the threads is part of the time, on both sides alike.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void kept_vs_fresh(benchmark::State& state) {
  // Built on the first case and shared by the later ones, outside the timed loop.
  static Store fixture;
  const VectorStore& store = *fixture.store;
  const auto threads = static_cast<std::size_t>(state.range(0));
  const auto limit = static_cast<std::size_t>(state.range(1));
  for (std::size_t q = 0; q < kQueries; ++q) {
    // Runs before any timing, so a wrong answer stops the case, and both paths have already
    // touched the store when the clock starts.
    if (!same_hits(store.search(fixture.queries[q], limit), fresh_search(store, fixture.queries[q], limit))) {
      state.SkipWithError("the kept snapshot answers differently");
      return;
    }
  }
  double kept_seconds = 0, fresh_seconds = 0;
  for (auto _ : state) {
    const double kept = run_searches(threads, [&](std::size_t q) {
      benchmark::DoNotOptimize(store.search(fixture.queries[q], limit));
    });
    kept_seconds += kept;
    // Only the kept side is reported as the iteration's time; the fresh side shows up in the
    // counters alone. Running both in each iteration lets a slow spell of the machine fall on
    // both.
    state.SetIterationTime(kept);
    fresh_seconds += run_searches(threads, [&](std::size_t q) {
      benchmark::DoNotOptimize(fresh_search(store, fixture.queries[q], limit));
    });
  }
  // Searches per side, for example 10 iterations * 4 threads * 16 = 640.
  const double searches = static_cast<double>(state.iterations() * threads * kSearchesPerThread);
  state.counters["kept_per_s"] = searches / kept_seconds;
  state.counters["fresh_per_s"] = searches / fresh_seconds;
  // Both sides made the same number of searches, so the throughput ratio is the inverse ratio of
  // the seconds; above 1 the kept snapshot is faster.
  state.counters["ratio"] = fresh_seconds / kept_seconds;
}

// Gives four cases, 1 and 4 threads each with limits 10 and 200. Manual time is required for the
// value passed to SetIterationTime to be used.
BENCHMARK(kept_vs_fresh)
    ->ArgsProduct({{1, 4}, {10, 200}})
    ->ArgNames({"threads", "limit"})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
