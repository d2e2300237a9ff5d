// The document store over 100,000 stored chunk documents (chunk id, path, kind) in blocks of
// 16,384 bytes with LZ4. The reference, measured in the same run over the same blocks, is
// LZ4 alone: "vs_lz4" is the store's time over the time LZ4 takes to compress (writing) or
// decompress (reading) those blocks.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kerrix/store/store_reader.h"
#include "kerrix/store/store_writer.h"

namespace {

using kerrix::Compressor;
using kerrix::OwnedDocument;
using kerrix::Schema;
using Clock = std::chrono::steady_clock;

constexpr size_t kDocuments = 100'000;
constexpr size_t kBlockSize = 16384;

// Appends to a vector the caller owns and keeps only a reference to it, so that vector must
// outlive the sink and the writer holding it.
class MemorySink final : public kerrix::TerminatingWrite {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  size_t write(std::span<const uint8_t> bytes) override {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  // Nothing is buffered here: the bytes are in the vector as soon as write returns, so flush and
  // terminate have nothing left to do.
  void flush() override {}
  void terminate() override {}

 private:
  std::vector<uint8_t>& out_;
};

struct Corpus {
  Schema schema;
  std::vector<OwnedDocument> documents;
  std::vector<std::vector<uint8_t>> blocks;  // the uncompressed blocks of the store
  // Sum of the uncompressed block lengths, from which report derives bytes per second whatever the
  // compressor.
  size_t stored_bytes = 0;
};

// Runs one complete write of the corpus into memory, so no disk time enters the measurement. The
// vector is declared before the writer and is therefore destroyed after it.
std::vector<uint8_t> write_store(const Corpus& corpus, Compressor compressor, bool dedicated_thread) {
  std::vector<uint8_t> bytes;
  kerrix::StoreWriter writer = kerrix::StoreWriter::create(kerrix::WritePtr(std::make_unique<MemorySink>(bytes)),
                                                           compressor, kBlockSize, dedicated_thread);
  for (const OwnedDocument& document : corpus.documents) writer.store(document, corpus.schema);
  // Closing consumes the writer and has to come before the return, so that what it writes at the
  // end is in the result too.
  std::move(writer).close();
  return bytes;
}

kerrix::StoreReader open(const std::vector<uint8_t>& bytes, size_t cache) {
  return kerrix::StoreReader::open(kerrix_common::FileSlice::from_bytes(bytes), cache);
}

// Built on the first call and shared by all benchmarks afterwards, so they work on identical
// documents and blocks.
const Corpus& corpus() {
  static const Corpus instance = [] {
    kerrix::SchemaBuilder builder;
    const auto chunk_id = builder.add_field({"chunk_id", kerrix::FieldType::u64({.indexed = true, .stored = true})});
    const auto path = builder.add_field({"path", kerrix::FieldType::text({.stored = true})});
    const auto kind = builder.add_field({"kind", kerrix::FieldType::text({.stored = true})});
    Corpus c{std::move(builder).build(), {}, {}, 0};
    const char* kinds[] = {"Function", "Method", "Struct", "Impl", "Paragraph", "Section"};
    // The fixed seed makes the generated documents the same in every run, which keeps results
    // comparable.
    std::mt19937 rng(7);
    for (size_t i = 0; i < kDocuments; ++i) {
      OwnedDocument document;
      document.add(chunk_id, kerrix::OwnedValue::u64(i));
      // Neighbouring documents share path prefixes, which gives LZ4 repetition to find. Documents
      // 4000 to 4019, for example, lie in module_10 and draw from file_200, file_201 and file_202.
      document.add_text(path, "src/module_" + std::to_string(i / 400) + "/file_" + std::to_string(i / 20 + rng() % 3) +
                                  ".rs");
      document.add_text(kind, kinds[rng() % 6]);
      c.documents.push_back(std::move(document));
    }
    // Written without compression, so that reading a block back gives the plain bytes. LZ4 alone
    // is then measured on the block boundaries the store itself chose.
    const kerrix::StoreReader plain = open(write_store(c, Compressor::None, false), 0);
    for (const auto& checkpoint : plain.skip_index().checkpoints()) {
      const auto block = plain.read_block(checkpoint);
      c.blocks.emplace_back(block.data(), block.data() + block.len());
      c.stored_bytes += block.len();
    }
    return c;
  }();
  return instance;
}

// Seconds LZ4 takes to compress every block once; the compressed blocks are kept.
double lz4_compress_all(std::vector<std::vector<char>>& compressed) {
  compressed.clear();
  const auto start = Clock::now();
  for (const auto& block : corpus().blocks) {
    // LZ4_compressBound is the worst-case output size, so compression cannot fail for lack of
    // room. Allocating this buffer and trimming it to the real length are part of the measured
    // time.
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(block.size()))));
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), out.data(),
                                       static_cast<int>(block.size()), static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n));
    compressed.push_back(std::move(out));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds LZ4 takes to decompress every block once.
double lz4_decompress_all() {
  std::vector<std::vector<char>> compressed;
  (void)lz4_compress_all(compressed);
  // One buffer serves all blocks, so the loop allocates nothing. It holds blocks of up to 32,768
  // bytes; for a larger one LZ4_decompress_safe returns a negative value instead of writing past
  // the end.
  std::vector<char> out(kBlockSize * 2);
  // The clock starts only after the compression above, which merely prepares the input.
  const auto start = Clock::now();
  for (size_t i = 0; i < compressed.size(); ++i) {
    benchmark::DoNotOptimize(LZ4_decompress_safe(compressed[i].data(), out.data(),
                                                 static_cast<int>(compressed[i].size()), static_cast<int>(out.size())));
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The caller passes the mean time of one iteration and a reference covering the same amount of
// work; a vs_lz4 of 2 means the store took twice as long as LZ4 alone.
void report(benchmark::State& state, double seconds_per_iteration, double reference_seconds, size_t documents) {
  // Bytes are scaled to the share of documents an iteration reads: 10,000 lookups count as a tenth
  // of stored_bytes. Multiplying before dividing keeps the integer division from rounding that
  // share to zero.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().stored_bytes * documents / kDocuments));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * documents));
  state.counters["blocks"] = static_cast<double>(corpus().blocks.size());
  state.counters["vs_lz4"] = seconds_per_iteration / reference_seconds;
}

void BM_StoreWrite(benchmark::State& state) {
  const bool dedicated = state.range(0) != 0;
  std::vector<std::vector<char>> compressed;
  const double reference = lz4_compress_all(compressed);
  const auto start = Clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(write_store(corpus(), Compressor::Lz4, dedicated).size());
  // The clock spans the whole loop, so dividing by the iterations gives the mean for one full
  // write, comparable with the single LZ4 pass.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
  report(state, seconds, reference, kDocuments);
}

// Every document in id order through `get_document_bytes`: with a cache, one miss per block
// and hits for the rest.
void BM_StoreReadSequential(benchmark::State& state) {
  const std::vector<uint8_t> bytes = write_store(corpus(), Compressor::Lz4, false);
  const double reference = lz4_decompress_all();
  const auto cache = static_cast<size_t>(state.range(0));
  const auto start = Clock::now();
  for (auto _ : state) {
    // A new reader for each pass means opening it is timed as well, and the two counters,
    // overwritten each time, describe the last pass rather than a sum.
    const kerrix::StoreReader reader = open(bytes, cache);
    for (uint32_t doc = 0; doc < kDocuments; ++doc) benchmark::DoNotOptimize(reader.get_document_bytes(doc).len());
    state.counters["hits"] = static_cast<double>(reader.cache_hits());
    state.counters["misses"] = static_cast<double>(reader.cache_misses());
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
  report(state, seconds, reference, kDocuments);
}

// Random documents with no cache: every lookup decompresses its block. The reference is
// decompressing as many blocks.
void BM_StoreReadMiss(benchmark::State& state) {
  const std::vector<uint8_t> bytes = write_store(corpus(), Compressor::Lz4, false);
  const kerrix::StoreReader reader = open(bytes, 0);
  constexpr size_t kLookups = 10'000;
  // One LZ4 pass divided by the block count is the time per block, multiplied here by the lookups.
  // With 1,000 blocks, the pass time would be multiplied by ten.
  const double reference = lz4_decompress_all() * static_cast<double>(kLookups) / corpus().blocks.size();
  // Seeded once outside the loop, so later iterations continue the sequence instead of repeating
  // the same lookups.
  std::mt19937 rng(3);
  const auto start = Clock::now();
  for (auto _ : state) {
    for (size_t i = 0; i < kLookups; ++i) {
      benchmark::DoNotOptimize(reader.get_document_bytes(static_cast<uint32_t>(rng() % kDocuments)).len());
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
  report(state, seconds, reference, kLookups);
}

// Walks the whole store through the raw iterator instead of looking documents up by id, so one LZ4
// pass over all blocks is the matching reference.
void BM_StoreIterRaw(benchmark::State& state) {
  const std::vector<uint8_t> bytes = write_store(corpus(), Compressor::Lz4, false);
  const kerrix::StoreReader reader = open(bytes, 0);
  const double reference = lz4_decompress_all();
  const auto start = Clock::now();
  for (auto _ : state) {
    auto documents = reader.iter_raw();
    size_t count = 0;
    while (auto item = documents.next()) ++count;
    // Using the count keeps the compiler from discarding the loop that produced it.
    benchmark::DoNotOptimize(count);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
  report(state, seconds, reference, kDocuments);
}

BENCHMARK(BM_StoreWrite)->ArgName("dedicated_thread")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// The argument reaches the benchmark as state.range(0): 0 runs it without a cache, 100 with room
// for that many blocks.
BENCHMARK(BM_StoreReadSequential)->ArgName("cache_blocks")->Arg(0)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreReadMiss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreIterRaw)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
