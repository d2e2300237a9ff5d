// One small write of the full-text index (a served batch that stores one chunk again:
// `TextIndexUpdate::begin`, one delete and one add, `finish`) on a large index, with the
// light check a batch makes (what opening the index reads and the document count) against
// the full check of every segment file's checksum that every write made before, on the same
// index in the same iterations. Counters: light_ms, full_ms, ratio (full / light: how many
// times cheaper a batch's write is now).
//
//   build/bench/text_index_write_bench            (100,000 chunks of about 700 bytes)
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/quiet_mode.h"
#include "store/text_index_sync.h"
#include "vectordb/vector_store.h"

namespace {

namespace fs = std::filesystem;
using vexdig::store::IndexCheck;
using vexdig::store::TextIndexUpdate;
using vexdig::vectordb::VectorStore;

constexpr std::size_t kChunks = 100000, kFiles = 8000, kDimensions = 8;

// A chunk of code-like text whose words vary with `i`, so that the index has many terms.
std::string chunk_text(std::size_t i) {
  std::string text = "fn handler_" + std::to_string(i) + "(request: &Request) -> Result<Response> {\n";
  for (std::size_t line = 0; line < 12; ++line) {
    text += "    let value_" + std::to_string((i * 31 + line * 7) % 5000) + " = parse_" +
            std::to_string((i + line) % 977) + "(request.field_" + std::to_string(line) + ")?;\n";
  }
  return text + "    Ok(Response::new())\n}\n";
}

struct Store {
  fs::path dir;
  std::optional<VectorStore> store;
  std::vector<std::uint32_t> ids;
  Store() {
    std::string path = (fs::temp_directory_path() / "vexdig-text-write-bench-XXXXXX").string();
    if (!mkdtemp(path.data())) std::abort();
    dir = path;
    vexdig::QUIET_MODE = true;
    store = VectorStore::open(dir / ".vexdig.db", kDimensions);
    std::vector<vexdig::EmbeddedChunk> chunks(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i) {
      auto& c = chunks[i].chunk;
      c.content = chunk_text(i);
      c.path = "/home/user/project/src/module_" + std::to_string(i % kFiles) + ".rs";
      c.hash = std::string(64, 'a');
      chunks[i].embedding.assign(kDimensions, static_cast<float>(i % 7 + 1));
    }
    ids = insert_in_batches(*store, std::move(chunks));
    TextIndexUpdate::begin(*store).finish(*store, {}, ids, vexdig::store::BuildLines::None);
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

// The write of one batch that stores chunk `id` again, checked as `check` says.
double timed_write(const VectorStore& store, std::uint32_t id, IndexCheck check) {
  const auto start = std::chrono::steady_clock::now();
  TextIndexUpdate update = TextIndexUpdate::begin(store, check);
  const std::uint32_t changed[] = {id};
  update.finish(store, {changed}, changed, vexdig::store::BuildLines::None);
  return seconds_since(start);
}

void light_vs_full_check(benchmark::State& state) {
  static const Store fixture;
  const VectorStore& store = *fixture.store;
  double light_seconds = 0, full_seconds = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const double light = timed_write(store, fixture.ids[next++ % fixture.ids.size()], IndexCheck::Light);
    light_seconds += light;
    state.SetIterationTime(light);
    full_seconds += timed_write(store, fixture.ids[next++ % fixture.ids.size()], IndexCheck::Full);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["light_ms"] = light_seconds * 1e3 / iterations;
  state.counters["full_ms"] = full_seconds * 1e3 / iterations;
  state.counters["ratio"] = full_seconds / light_seconds;
}

// A fixed count: each iteration commits twice, and the writer's merges run between them.
BENCHMARK(light_vs_full_check)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
