// Indexing 100,000 real code chunks into the project's five-field schema, add plus commit,
// with the default thread count and with one thread, against SQLite FTS5 (content and
// signature indexed, path and kind unindexed, every insert in one transaction) and Xapian
// (a term generator with positions over content and signature, one commit) indexing the
// same texts in the same run. Prints documents/s, MB/s (content and signature bytes) and
// the ratios kerrix / reference (above 1: kerrix is faster).
//
// The chunks are the first CHUNKS of the query benchmark's corpus (code_chunks.h, cut from
// the trees of KERRIX_TERMDICT_BENCH_TREES), kept in build/bench/fixtures/ or in
// KERRIX_BENCH_CHUNKS.
//
//   build/bench/kerrix_writer_bench [CHUNKS]
//   KERRIX_TERMDICT_BENCH_TREES=dir1:dir2 build/bench/kerrix_writer_bench [CHUNKS]
#include <sqlite3.h>
#include <xapian.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "code_chunks.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/index_writer.h"
#include "project_schema.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

// The signature, empty when the chunk has none, without a copy inside the timed loops.
const std::string& signature_of(const bench::CodeChunk& chunk) {
  static const std::string none;
  return chunk.signature ? *chunk.signature : none;
}

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder below the temporary folder.
struct Scratch {
  Scratch() : path(fs::temp_directory_path() / ("kerrix_writer_bench_" + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() { fs::remove_all(path); }
  fs::path path;
};

double index_kerrix(const std::vector<bench::CodeChunk>& chunks, long processors) {
  Scratch scratch;
  return seconds_of([&] {
    using namespace kerrix;
    const Index index = IndexBuilder()
                            .set_schema(kerrix::testing_support::project_schema())
                            .create(std::make_unique<MmapDirectory>(MmapDirectory::open(scratch.path)));
    IndexWriter writer(index, 50'000'000, processors);
    for (size_t i = 0; i < chunks.size(); ++i) {
      OwnedDocument document;
      document.add(Field{0}, OwnedValue::u64(i));
      document.add_text(Field{1}, chunks[i].content);
      document.add_text(Field{2}, chunks[i].path);
      if (!signature_of(chunks[i]).empty()) document.add_text(Field{3}, signature_of(chunks[i]));
      document.add_text(Field{4}, chunks[i].kind);
      writer.add_document(std::move(document));
    }
    writer.commit();
  });
}

void check_sqlite(int code, sqlite3* db) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

double index_fts5(const std::vector<bench::CodeChunk>& chunks) {
  Scratch scratch;
  return seconds_of([&] {
    sqlite3* db = nullptr;
    check_sqlite(sqlite3_open((scratch.path / "fts.db").c_str(), &db), db);
    check_sqlite(
        sqlite3_exec(db, "CREATE VIRTUAL TABLE chunks USING fts5(content, signature, path UNINDEXED, kind UNINDEXED)",
                     nullptr, nullptr, nullptr),
        db);
    check_sqlite(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* insert = nullptr;
    check_sqlite(sqlite3_prepare_v2(db, "INSERT INTO chunks VALUES (?, ?, ?, ?)", -1, &insert, nullptr), db);
    for (const bench::CodeChunk& chunk : chunks) {
      int column = 1;
      for (const std::string* text : {&chunk.content, &signature_of(chunk), &chunk.path, &chunk.kind}) {
        sqlite3_bind_text(insert, column++, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
      }
      check_sqlite(sqlite3_step(insert), db);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    check_sqlite(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_close(db);
  });
}

double index_xapian(const std::vector<bench::CodeChunk>& chunks) {
  Scratch scratch;
  return seconds_of([&] {
    Xapian::WritableDatabase db((scratch.path / "xapian").string(), Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator terms;
    for (const bench::CodeChunk& chunk : chunks) {
      Xapian::Document document;
      terms.set_document(document);
      terms.index_text(chunk.content);
      terms.increase_termpos();
      terms.index_text(signature_of(chunk), 1, "S");
      document.add_value(0, chunk.path);
      document.add_value(1, chunk.kind);
      db.add_document(document);
    }
    db.commit();
  });
}

}  // namespace

int main(int argc, char** argv) {
  const size_t count = argc > 1 ? std::stoul(argv[1]) : 100'000;
  const char* cache = std::getenv("KERRIX_BENCH_CHUNKS");
  const std::vector<bench::CodeChunk> chunks =
      bench::code_chunks(count, "KERRIX_TERMDICT_BENCH_TREES", cache != nullptr ? cache : KERRIX_BENCH_CHUNKS);
  double megabytes = 0;
  for (const bench::CodeChunk& chunk : chunks)
    megabytes += static_cast<double>(chunk.content.size() + signature_of(chunk).size());
  megabytes /= 1e6;
  const size_t default_threads = kerrix::indexing_thread_count(kerrix::configured_processor_count());

  struct Run {
    std::string name;
    double seconds;
  };
  std::vector<Run> runs = {
      {"kerrix, " + std::to_string(default_threads) + " threads",
       index_kerrix(chunks, kerrix::configured_processor_count())},
      {"kerrix, 1 thread", index_kerrix(chunks, 1)},
      {"SQLite FTS5", index_fts5(chunks)},
      {"Xapian", index_xapian(chunks)},
  };
  std::printf("%zu chunks, %.1f MB of content and signatures\n", chunks.size(), megabytes);
  std::printf("%-22s %10s %10s %8s\n", "", "docs/s", "MB/s", "s");
  for (const Run& run : runs) {
    std::printf("%-22s %10.0f %10.2f %8.2f\n", run.name.c_str(), static_cast<double>(chunks.size()) / run.seconds,
                megabytes / run.seconds, run.seconds);
  }
  for (size_t kerrix_run = 0; kerrix_run < 2; ++kerrix_run) {
    std::printf("ratio %s: %.2f against FTS5, %.2f against Xapian\n", runs[kerrix_run].name.c_str(),
                runs[2].seconds / runs[kerrix_run].seconds, runs[3].seconds / runs[kerrix_run].seconds);
  }
  return 0;
}
