// The vector store end to end: inserts of N chunks (one transaction), one index build and
// 1,000 searches, against two references measured in the same run on the same data: the
// bare bosquet reader (the store's own overhead) and an exact scan over the vectors in
// memory.
//
//   build/bench/vector_store_bench [CHUNKS] [DIMENSIONS]     (defaults 100000 and 384)
#include <bosquet/reader.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bosquet/distance.h"
#include "clustered_vectors.h"
#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Takes a copy because it sorts. The index is cut to a whole number: of 1,000 values, 0.5 picks
// index 500 and 0.99 picks 990, and the minimum keeps p = 1 at 999. The values must not be empty,
// as size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 100000;
  const std::size_t dims = argc > 2 ? std::stoul(argv[2]) : 384;
  constexpr std::size_t kQueries = 1000, kLimit = 10;
  vexdig::QUIET_MODE = true;

  std::mt19937_64 gen(42);
  const auto vectors = bench::clustered_vectors(count, dims, gen);
  const auto queries = bench::clustered_vectors(kQueries, dims, gen);
  std::vector<vexdig::EmbeddedChunk> chunks(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto& c = chunks[i].chunk;
    c.content =
        "fn handler_" + std::to_string(i) + "(request: &Request) -> Response {\n" + std::string(240, 'x') + "\n}";
    // 2,000 paths take turns, so the default 100,000 chunks give 50 chunks per path.
    c.path = "./src/module_" + std::to_string(i % 2000) + ".rs";
    c.hash = std::string(64, 'a');
    c.context = {"File: " + c.path, "Function: handler_" + std::to_string(i)};
    c.start_line = i % 500;
    c.end_line = c.start_line + 12;
    // Copied rather than moved: the chunks are given away to the store below, while the exact scan
    // still reads vectors.
    chunks[i].embedding = vectors[i];
  }

  // mkdtemp writes the real name over the X's in this string, so it has to be modifiable, and it
  // holds the folder's path afterwards.
  std::string dir = (std::filesystem::temp_directory_path() / "vexdig-store-bench-XXXXXX").string();
  if (!mkdtemp(dir.data())) return 1;
  {
    // The store lives in an inner block so that it is closed before remove_all deletes its files.
    auto store = vexdig::vectordb::VectorStore::open(std::filesystem::path(dir) / ".vexdig.db", dims);
    auto start = Clock::now();
    (void)store.insert_chunks(std::move(chunks));
    const double insert_s = micros(Clock::now() - start) / 1e6;
    start = Clock::now();
    store.build_index();
    const double build_s = micros(Clock::now() - start) / 1e6;

    std::vector<double> store_us, reader_us, exact_us;
    // Each query goes through all three searches in turn, so a change in the machine's load during
    // the run touches all of them rather than one.
    for (const auto& q : queries) {
      start = Clock::now();
      auto hits = store.search(q, kLimit);
      store_us.push_back(micros(Clock::now() - start));

      start = Clock::now();
      {
        // The transaction and the reader are opened anew for each query and closed at the end of
        // this block, before the clock is read, so their cost counts in the reader's time.
        auto txn = store.begin_read();
        auto db = bosquet::lmdb::Dbi::open(txn, "vectors", 0);
        auto found = bosquet::Reader::open(txn, 0, db).query_nearest(txn, q, kLimit);
      }
      reader_us.push_back(micros(Clock::now() - start));

      start = Clock::now();
      // Allocating the scores is part of the exact scan's time.
      std::vector<std::pair<float, std::uint32_t>> scored(count);
      for (std::size_t i = 0; i < count; ++i) {
        // The product is negated because pairs sort in ascending order: 0.9 and 0.2 become -0.9
        // and -0.2, so the best match comes first. Equal scores are ordered by the lower index.
        scored[i] = {-bosquet::dot_product(q.data(), vectors[i].data(), dims), static_cast<std::uint32_t>(i)};
      }
      // Orders just the first kLimit places, which is cheaper than a full sort; it needs at least
      // kLimit vectors.
      std::partial_sort(scored.begin(), scored.begin() + kLimit, scored.end());
      exact_us.push_back(micros(Clock::now() - start));
    }
    std::printf("chunks: %zu x %zu dims\n", count, dims);
    std::printf("insert: %.2f s, %.0f chunks/s (one transaction)\n", insert_s, static_cast<double>(count) / insert_s);
    std::printf("build: %.2f s\n", build_s);
    std::printf("search (limit %zu): p50 %.0f us, p99 %.0f us\n", kLimit, percentile(store_us, 0.5),
                percentile(store_us, 0.99));
    // The ratio divides one median by the other, and is not the median of per-query ratios: 300 us
    // over 200 us prints 1.50.
    std::printf("bare bosquet reader: p50 %.0f us, p99 %.0f us; store / reader p50: %.2f\n", percentile(reader_us, 0.5),
                percentile(reader_us, 0.99), percentile(store_us, 0.5) / percentile(reader_us, 0.5));
    std::printf("exact scan in memory: p50 %.0f us; store / exact p50: %.2f\n", percentile(exact_us, 0.5),
                percentile(store_us, 0.5) / percentile(exact_us, 0.5));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
