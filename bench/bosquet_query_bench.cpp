// bosquet queries against an exact flat scan of the same vectors (one contiguous array,
// cosine distance, scored on the same oneTBB threads), alternating query by query so that
// changes in machine load hit both. The index holds widely scattered clustered unit vectors
// (default 100,000 × 384, built once per run with a fixed seed); the queries come from the
// same distribution. Per case: queries/s of both, query time over scan time, and recall@10 of
// the query's first ten results against the scan's.
//
// Cases are named Query/<count>/<reader>: count is the number of results asked for (10,
// and 200 as `vexdig search` asks), reader 1 opens a reader per query as the vector store
// does, 0 keeps one reader for every query. FirstQuery/<count> opens the store again before
// each of a few rounds, as a `vexdig search` process does, and times the round's first query
// (what such a process pays), its second (which starts the commit's copies), the mean of the
// next ones while the copies are made, how long from the second query's start until they are
// made, and the mean of the queries after that, each query also over the scan time.
//
//   build/bench/bosquet_query_bench        (BOSQUET_BENCH_ITEMS, BOSQUET_BENCH_DIMS resize it)
#include <benchmark/benchmark.h>
#include <oneapi/tbb/parallel_for.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bosquet/distance.h"
#include "bosquet/lmdb.h"
#include "bosquet/reader.h"
#include "bosquet/writer.h"
#include "clustered_vectors.h"

namespace {

constexpr std::size_t kQueries = 200;
constexpr std::size_t kRecallDepth = 10;
constexpr std::size_t kScanBlock = 4096;
// Noise around the cluster centres wide enough that the default budget misses some true
// neighbours, as it does on real text embeddings.
constexpr float kSpread = 1.6f;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::stoul(value) : fallback;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool nearer(const bosquet::Neighbour& a, const bosquet::Neighbour& b) {
  return a.distance != b.distance ? a.distance < b.distance : a.item < b.item;
}

// The vectors in one array with their norms; the exact answer by scoring every row.
struct FlatVectors {
  std::size_t dims = 0;
  std::vector<float> values;
  std::vector<float> norms;

  [[nodiscard]] std::size_t size() const { return norms.size(); }

  [[nodiscard]] std::vector<bosquet::Neighbour> nearest(std::span<const float> query, std::size_t count) const {
    const float query_norm = bosquet::cosine_norm(query.data(), query.size());
    std::vector<bosquet::Neighbour> scored(size());
    const std::size_t keep = std::min(count, size());
    // Each block of kScanBlock rows scores its rows and keeps its own best `keep` at its front.
    const std::size_t blocks = (size() + kScanBlock - 1) / kScanBlock;
    tbb::parallel_for(std::size_t{0}, blocks, [&](std::size_t block) {
      const std::size_t begin = block * kScanBlock, end = std::min(size(), begin + kScanBlock);
      for (std::size_t i = begin; i < end; ++i) {
        const float dot = bosquet::dot_product(query.data(), values.data() + i * dims, dims);
        scored[i] = {static_cast<std::uint32_t>(i), bosquet::cosine_distance(dot, query_norm, norms[i])};
      }
      const auto first = scored.begin() + static_cast<std::ptrdiff_t>(begin);
      std::partial_sort(first, first + static_cast<std::ptrdiff_t>(std::min(keep, end - begin)),
                        scored.begin() + static_cast<std::ptrdiff_t>(end), nearer);
    });
    std::vector<bosquet::Neighbour> best;
    for (std::size_t start = 0; start < size(); start += kScanBlock) {
      const auto first = scored.begin() + static_cast<std::ptrdiff_t>(start);
      best.insert(best.end(), first, first + static_cast<std::ptrdiff_t>(std::min(keep, size() - start)));
    }
    std::partial_sort(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(keep), best.end(), nearer);
    best.resize(keep);
    return best;
  }
};

// One index in a temporary folder, removed at exit.
struct BenchIndex {
  std::string dir;
  std::optional<bosquet::lmdb::Env> env;
  bosquet::lmdb::Dbi db;
  FlatVectors flat;
  std::vector<std::vector<float>> queries;

  BenchIndex() {
    const std::size_t items = env_size("BOSQUET_BENCH_ITEMS", 100000);
    const std::size_t dims = env_size("BOSQUET_BENCH_DIMS", 384);
    std::mt19937_64 gen(42);
    // One draw, so that the queries come from the items' clusters.
    auto vectors = bench::clustered_vectors(items + kQueries, dims, gen, kSpread);
    queries.assign(vectors.end() - kQueries, vectors.end());
    vectors.resize(items);

    dir = (std::filesystem::temp_directory_path() / "bosquet-query-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) throw std::runtime_error("cannot create a temporary folder");
    env.emplace(bosquet::lmdb::Env::open(dir, {.map_size = std::size_t{16} << 30, .max_dbs = 2}));
    auto txn = bosquet::lmdb::Txn::begin_write(*env);
    db = bosquet::lmdb::Dbi::open(txn, "vectors");
    const bosquet::Writer writer(db, 0, dims);
    flat.dims = dims;
    for (std::size_t i = 0; i < items; ++i) {
      writer.put_item(txn, static_cast<std::uint32_t>(i), vectors[i]);
      flat.values.insert(flat.values.end(), vectors[i].begin(), vectors[i].end());
      flat.norms.push_back(bosquet::cosine_norm(vectors[i].data(), dims));
    }
    bosquet::Rng rng(1);
    const auto start = std::chrono::steady_clock::now();
    writer.build(txn, rng);
    txn.commit();
    std::fprintf(stderr, "bosquet_query_bench: %zu x %zu built in %.1f s\n", items, dims, seconds_since(start));
  }
  BenchIndex(const BenchIndex&) = delete;
  BenchIndex& operator=(const BenchIndex&) = delete;
  ~BenchIndex() {
    env.reset();
    std::filesystem::remove_all(dir);
  }
};

BenchIndex& bench_index() {
  static BenchIndex index;
  return index;
}

void BM_Query(benchmark::State& state) {
  BenchIndex& index = bench_index();
  const auto count = static_cast<std::size_t>(state.range(0));
  const bool reader_per_query = state.range(1) != 0;

  auto txn = bosquet::lmdb::Txn::begin_read(*index.env);
  std::optional<bosquet::Reader> kept;
  if (!reader_per_query) kept.emplace(bosquet::Reader::open(txn, 0, index.db));
  double query_seconds = 0, scan_seconds = 0;
  std::size_t found_in_scan = 0, compared = 0;
  for (auto _ : state) {
    for (const auto& query : index.queries) {
      auto start = std::chrono::steady_clock::now();
      const std::vector<bosquet::Neighbour> found =
          kept ? kept->query_nearest(txn, query, count)
               : bosquet::Reader::open(txn, 0, index.db).query_nearest(txn, query, count);
      query_seconds += seconds_since(start);
      start = std::chrono::steady_clock::now();
      const std::vector<bosquet::Neighbour> exact = index.flat.nearest(query, count);
      scan_seconds += seconds_since(start);

      const std::size_t depth = std::min(kRecallDepth, exact.size());
      for (std::size_t i = 0; i < depth; ++i) {
        const auto end = found.begin() + static_cast<std::ptrdiff_t>(std::min(depth, found.size()));
        found_in_scan += std::any_of(found.begin(), end, [&](const auto& n) { return n.item == exact[i].item; });
      }
      compared += depth;
    }
  }
  const double queries = static_cast<double>(state.iterations() * index.queries.size());
  state.counters["query_per_s"] = queries / query_seconds;
  state.counters["scan_per_s"] = queries / scan_seconds;
  state.counters["query_over_scan"] = query_seconds / scan_seconds;
  state.counters["recall_at_10"] = static_cast<double>(found_in_scan) / static_cast<double>(compared);
}
BENCHMARK(BM_Query)
    ->ArgNames({"count", "reader_per_query"})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

constexpr std::size_t kReopenings = 5;
constexpr std::size_t kQueriesWhileCopying = 2;
constexpr std::size_t kQueriesAfterCopies = 4;

void BM_FirstQuery(benchmark::State& state) {
  BenchIndex& index = bench_index();
  const auto count = static_cast<std::size_t>(state.range(0));
  double first = 0, second = 0, copying = 0, copies = 0, later = 0, scan = 0;
  std::size_t scans = 0, asked = 0;
  for (auto _ : state) {
    for (std::size_t round = 0; round < kReopenings; ++round) {
      index.env.reset();
      index.env.emplace(bosquet::lmdb::Env::open(index.dir, {.map_size = std::size_t{16} << 30, .max_dbs = 2}));
      {
        auto txn = bosquet::lmdb::Txn::begin_write(*index.env);
        index.db = bosquet::lmdb::Dbi::open(txn, "vectors", 0);
        txn.commit();
      }
      auto txn = bosquet::lmdb::Txn::begin_read(*index.env);
      // Each query a new reader of the transaction, given back to see the copies by.
      auto ask = [&](double& taken_sum) {
        const auto& query = index.queries[asked++ % index.queries.size()];
        auto start = std::chrono::steady_clock::now();
        bosquet::Reader reader = bosquet::Reader::open(txn, 0, index.db);
        benchmark::DoNotOptimize(reader.query_nearest(txn, query, count));
        taken_sum += seconds_since(start);
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(index.flat.nearest(query, count));
        scan += seconds_since(start);
        ++scans;
        return reader;
      };
      (void)ask(first);
      const auto copies_start = std::chrono::steady_clock::now();
      const bosquet::Reader second_reader = ask(second);
      for (std::size_t i = 0; i < kQueriesWhileCopying; ++i) (void)ask(copying);
      while (second_reader.copies() == bosquet::Reader::Copies::Making) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      copies += seconds_since(copies_start);
      if (second_reader.copies() != bosquet::Reader::Copies::Made) state.SkipWithError("the copies were not made");
      for (std::size_t i = 0; i < kQueriesAfterCopies; ++i) (void)ask(later);
    }
  }
  const double rounds = static_cast<double>(state.iterations() * kReopenings);
  const double scan_mean = scan / static_cast<double>(scans);
  first /= rounds;
  second /= rounds;
  copying /= rounds * static_cast<double>(kQueriesWhileCopying);
  copies /= rounds;
  later /= rounds * static_cast<double>(kQueriesAfterCopies);
  state.counters["first_ms"] = first * 1e3;
  state.counters["second_ms"] = second * 1e3;
  state.counters["copying_ms"] = copying * 1e3;
  state.counters["copies_made_ms"] = copies * 1e3;
  state.counters["later_ms"] = later * 1e3;
  state.counters["first_over_scan"] = first / scan_mean;
  state.counters["second_over_scan"] = second / scan_mean;
  state.counters["copying_over_scan"] = copying / scan_mean;
  state.counters["later_over_scan"] = later / scan_mean;
}
BENCHMARK(BM_FirstQuery)
    ->ArgNames({"count"})
    ->Arg(10)
    ->Arg(200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
