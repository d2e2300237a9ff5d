// Indexing 100,000 real code chunks into the project's five-field schema, add plus commit,
// with the default thread count and with one thread, against SQLite FTS5 (content and
// signature indexed, path and kind unindexed, every insert in one transaction) and Xapian
// (a term generator with positions over content and signature, one commit) indexing the
// same texts in the same run. Prints documents/s, MB/s (content and signature bytes) and
// the ratios kerrix / reference (above 1: kerrix is faster).
//
// The chunks are the first 100,000 that vexdig's chunker cuts from the source trees of the
// term-dictionary benchmark (KERRIX_TERMDICT_BENCH_TREES), in walk order; they are written
// once to KERRIX_WRITER_BENCH_CHUNKS (default: kerrix_writer_chunks.bin in the current
// folder) and read from there on later runs.
//
//   build/bench/kerrix_writer_bench [CHUNKS]
#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "chunker/semantic_chunker.h"
#include "file/language.h"
#include "file/utf8.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/index_writer.h"
#include "project_schema.h"

namespace {

namespace fs = std::filesystem;

struct BenchChunk {
  std::string content;
  std::string path;
  std::string signature;
  std::string kind;
};

void write_text(std::ofstream& out, const std::string& text) {
  const uint64_t size = text.size();
  out.write(reinterpret_cast<const char*>(&size), sizeof size);
  out.write(text.data(), static_cast<std::streamsize>(size));
}

bool read_text(std::ifstream& in, std::string& text) {
  uint64_t size = 0;
  if (!in.read(reinterpret_cast<char*>(&size), sizeof size) || size > (uint64_t{1} << 30)) return false;
  text.resize(size);
  return static_cast<bool>(in.read(text.data(), static_cast<std::streamsize>(size)));
}

std::vector<BenchChunk> cut_chunks(size_t count) {
  const char* trees = std::getenv("KERRIX_TERMDICT_BENCH_TREES");
  std::stringstream list(trees != nullptr ? trees
                                          : "/usr/include:/usr/lib/python3:/usr/lib/python3.11:/usr/share/perl:"
                                            "/usr/lib/node_modules:/usr/share/fpcsrc");
  vexdig::chunker::SemanticChunker chunker;
  std::vector<BenchChunk> chunks;
  for (std::string root; chunks.size() < count && std::getline(list, root, ':');) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, error);
         chunks.size() < count && !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      if (!it->is_regular_file(error)) continue;
      const vexdig::Language language = vexdig::language_from_path(it->path());
      if (language == vexdig::Language::Unknown) continue;
      std::ifstream in(it->path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      if (!vexdig::is_valid_utf8(text.str())) continue;
      try {
        for (vexdig::chunker::Chunk& chunk : chunker.chunk_file(language, it->path(), text.str())) {
          if (chunks.size() == count) break;
          chunks.push_back({std::move(chunk.content), std::move(chunk.path), chunk.signature.value_or(""),
                            std::string(vexdig::chunker::chunk_kind_name(chunk.kind))});
        }
      } catch (const std::exception&) {
        // A file the parser refuses is skipped, as the indexer does.
      }
    }
  }
  return chunks;
}

std::vector<BenchChunk> load_chunks(size_t count) {
  const char* configured = std::getenv("KERRIX_WRITER_BENCH_CHUNKS");
  const fs::path file = configured != nullptr ? configured : "kerrix_writer_chunks.bin";
  std::vector<BenchChunk> chunks;
  if (std::ifstream in(file, std::ios::binary); in) {
    BenchChunk chunk;
    while (chunks.size() < count && read_text(in, chunk.content) && read_text(in, chunk.path) &&
           read_text(in, chunk.signature) && read_text(in, chunk.kind)) {
      chunks.push_back(chunk);
    }
    if (chunks.size() == count) return chunks;
  }
  chunks = cut_chunks(count);
  std::ofstream out(file, std::ios::binary);
  for (const BenchChunk& chunk : chunks) {
    for (const std::string* text : {&chunk.content, &chunk.path, &chunk.signature, &chunk.kind}) write_text(out, *text);
  }
  std::printf("wrote %zu chunks to %s\n", chunks.size(), file.c_str());
  return chunks;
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

double index_kerrix(const std::vector<BenchChunk>& chunks, long processors) {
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
      if (!chunks[i].signature.empty()) document.add_text(Field{3}, chunks[i].signature);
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

double index_fts5(const std::vector<BenchChunk>& chunks) {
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
    for (const BenchChunk& chunk : chunks) {
      int column = 1;
      for (const std::string* text : {&chunk.content, &chunk.signature, &chunk.path, &chunk.kind}) {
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

double index_xapian(const std::vector<BenchChunk>& chunks) {
  Scratch scratch;
  return seconds_of([&] {
    Xapian::WritableDatabase db((scratch.path / "xapian").string(), Xapian::DB_CREATE_OR_OVERWRITE);
    Xapian::TermGenerator terms;
    for (const BenchChunk& chunk : chunks) {
      Xapian::Document document;
      terms.set_document(document);
      terms.index_text(chunk.content);
      terms.increase_termpos();
      terms.index_text(chunk.signature, 1, "S");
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
  const std::vector<BenchChunk> chunks = load_chunks(count);
  double megabytes = 0;
  for (const BenchChunk& chunk : chunks)
    megabytes += static_cast<double>(chunk.content.size() + chunk.signature.size());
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
