// Term and boolean queries over 100,000 real code chunks (code_chunks.h), indexed once by
// each engine in the same run into the same two searched fields, content and signature:
// kerrix (the project schema, a warm in-process searcher), Xapian (`Enquire`, BM25 with
// k1 1.2 and b 0.75) and SQLite FTS5 (`MATCH` ordered by `bm25()` with a limit).
//
// Queries: 1,000 single terms, 1,000 ORs of 2 to 4 terms and 1,000 ANDs of 2 terms, each
// term drawn from the content vocabulary by document-frequency stratum (1-9, 10-99,
// 100-999, 1,000-9,999, 10,000 and more, in turn), matched in either field; top 10 and top
// 200. Every query set runs once untimed, then once timed per engine. Counters: p50 and
// p99 latency in µs per engine, `p50_vs_xapian` and `p50_vs_fts5` (kerrix / reference, goal
// <= 1 against Xapian), the p99 ratios, `overlap_xapian` and `overlap_fts5` (the mean share
// of kerrix's top 10 that the other engine's top 10 also holds), `count_differs_xapian` and
// `count_differs_fts5` (of the shape's first 250 queries, those whose number of matching
// documents differs from the other engine's: 0 when all three read the same terms) and
// `kerrix_segments`.
//
// Xapian and FTS5 are given the tokens kerrix's default analyzer makes of each field (with
// their positions for Xapian), so that all three search the same terms. What still parts
// the rankings is expected: Xapian keeps one length per document (both fields together)
// where kerrix and FTS5 keep one per field.
//
// Phrases: 1,000 two-word phrases of the content field, each drawn from a random chunk: two
// neighbouring words (exact phrases, against Xapian's OP_PHRASE), or two words up to three
// positions apart with slop 2 (against OP_NEAR with a window of 4), top 10 and top 200.
//
// KERRIX_QUERY_BENCH_HITS=file writes every kerrix query's top-k chunks and score bits
// to the file (one line per query), so that two builds' results can be compared.
//
//   build/bench/kerrix_query_bench
//   KERRIX_TERMDICT_BENCH_TREES=dir1:dir2 build/bench/kerrix_query_bench
//   KERRIX_QUERY_BENCH_HITS=hits.txt build/bench/kerrix_query_bench
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <xapian.h>

#include <algorithm>
#include <chrono>
#include <bit>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "code_chunks.h"
#include "kerrix/collector/top_docs.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/segment_writer.h"
#include "kerrix/query/boolean_query/boolean_query.h"
#include "kerrix/query/phrase_query/phrase_query.h"
#include "kerrix/query/term_query/term_query.h"
#include "kerrix/reader/index_reader.h"
#include "kerrix/tokenizer/tokenizer_manager.h"
#include "test_paths.h"

namespace {

using Clock = std::chrono::steady_clock;
using kerrix::Occur;

constexpr size_t kChunks = 100'000;
constexpr size_t kQueries = 1'000;
// In bytes, compared with what the segment writer reports as reserved.
constexpr uint64_t kSegmentBudget = 50'000'000;

// The numbers must follow the order of the add_field calls in project_schema, as fields are
// addressed by number from here on.
const kerrix::Field kChunkId{0};
const kerrix::Field kContent{1};
const kerrix::Field kPath{2};
const kerrix::Field kSignature{3};
const kerrix::Field kKind{4};

// The numeric value also goes into the labels of the hits file, so reordering these makes files
// from two builds no longer line up.
enum class Shape { Term, Or, And };

// A directory that lives as long as its owner. The engines declare it as their first member, so it
// is destroyed last, after what keeps files open in it.
struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kerrix_query_bench_XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the real name is known only after
    // the call.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    // Errors are swallowed, as a destructor must not throw over a directory that could not be
    // removed.
    std::error_code error;
    std::filesystem::remove_all(path, error);
  }
};

// Only content and signature carry frequencies and positions, which scoring and phrases need. Path
// and kind are filled to keep the index like the project's, but no query here reads them.
kerrix::Schema project_schema() {
  const kerrix::TextOptions text{.indexing = kerrix::TextFieldIndexing{.record = kerrix::IndexRecordOption::WithFreqsAndPositions}};
  const kerrix::TextOptions raw{
      .indexing = kerrix::TextFieldIndexing{.record = kerrix::IndexRecordOption::Basic, .tokenizer = "raw"}, .stored = true};
  kerrix::SchemaBuilder builder;
  builder.add_field({"chunk_id", kerrix::FieldType::u64({.indexed = true, .fieldnorms = false, .stored = true})});
  builder.add_field({"content", kerrix::FieldType::text(text)});
  builder.add_field({"path", kerrix::FieldType::text(raw)});
  builder.add_field({"signature", kerrix::FieldType::text(text)});
  builder.add_field({"kind", kerrix::FieldType::text(raw)});
  return std::move(builder).build();
}

// The chunks in segments cut where a writer thread with a 50 MB budget would cut them.
struct KerrixEngine {
  TempFolder folder;
  kerrix::Index index;
  // Must stay declared before `searcher`: members are initialised in this order, and the
  // searcher's initialiser calls write(), which fills this map.
  std::unordered_map<std::string, uint32_t> segment_base;  // segment id -> its first chunk
  kerrix::Searcher searcher;
  std::vector<uint32_t> first_chunk;  // by segment ordinal

  explicit KerrixEngine(const std::vector<bench::CodeChunk>& chunks)
      : index(kerrix::IndexBuilder().set_schema(project_schema()).create(
            std::make_unique<kerrix::MmapDirectory>(kerrix::MmapDirectory::open(folder.path)))),
        searcher(write(chunks)) {
    // The searcher's segment order need not be the order of writing, so each segment's first chunk
    // is looked up by its id. `at` throws for an unknown id rather than making up a base of 0.
    for (const kerrix::SegmentReader& reader : searcher.segment_readers()) {
      first_chunk.push_back(segment_base.at(reader.segment_id().uuid_string()));
    }
  }

  // Writes the chunks as consecutive runs, one segment per run, then publishes all segments with
  // one save of the metadata and opens a searcher on them. Within a segment, the document number
  // is the chunk number minus the run's first chunk.
  kerrix::Searcher write(const std::vector<bench::CodeChunk>& chunks) {
    kerrix::IndexMeta meta = index.load_metas();
    size_t next = 0;
    while (next < chunks.size()) {
      kerrix::Segment segment = index.new_segment();
      const size_t first = next;
      kerrix::SegmentWriter writer = kerrix::SegmentWriter::for_segment(kSegmentBudget, segment);
      // The budget is checked before each document, so the last one added may take the segment
      // somewhat past it.
      while (next < chunks.size() && writer.memory().reserved() <= kSegmentBudget) {
        const bench::CodeChunk& chunk = chunks[next];
        kerrix::OwnedDocument document;
        document.add(kChunkId, kerrix::OwnedValue::u64(next));
        document.add_text(kContent, chunk.content);
        document.add_text(kPath, chunk.path);
        document.add_text(kKind, chunk.kind);
        // A chunk without a signature gets no such field at all, rather than an empty one.
        if (chunk.signature) document.add_text(kSignature, *chunk.signature);
        writer.add_document({next, std::move(document)});
        ++next;
      }
      (void)std::move(writer).finalize();
      // A segment that starts at chunk 30,000 and stops before 55,000 gets 25,000 documents. The
      // count is known only now, so it is set on the segment before its metadata is recorded.
      const kerrix::Segment written = std::move(segment).with_max_doc(static_cast<uint32_t>(next - first));
      segment_base[written.id().uuid_string()] = static_cast<uint32_t>(first);
      meta.segments.push_back(written.meta());
    }
    meta.opstamp = chunks.size();
    // The new segments become part of the index with this save, so the reader is opened after it.
    kerrix::save_metas(meta, index.directory());
    // With manual reloading the searcher stays on this one state of the index during all
    // measurements.
    return kerrix::IndexReaderBuilder(index).reload_policy(kerrix::ReloadPolicy::Manual).try_into().searcher();
  }

  // Asks for frequencies but not positions, which term scoring does not use.
  static std::unique_ptr<kerrix::Query> term(kerrix::Field field, const std::string& word) {
    return std::make_unique<kerrix::TermQuery>(kerrix::Term::from_field_text(field, word),
                                               kerrix::IndexRecordOption::WithFreqs);
  }
  // Two optional clauses, so a word counts as found when either field has it.
  static void add_either_field(std::vector<kerrix::BooleanQuery::Clause>& clauses, const std::string& word) {
    clauses.emplace_back(Occur::Should, term(kContent, word));
    clauses.emplace_back(Occur::Should, term(kSignature, word));
  }
  // For AND, each word becomes a required group of its two field clauses, so one word may match in
  // the content and the other in the signature. For OR and single terms the clauses form one flat
  // list: three words give six optional clauses, any of which is enough.
  static std::unique_ptr<kerrix::Query> query(Shape shape, const std::vector<std::string>& words) {
    std::vector<kerrix::BooleanQuery::Clause> clauses;
    if (shape == Shape::And) {
      for (const std::string& word : words) {
        std::vector<kerrix::BooleanQuery::Clause> either;
        add_either_field(either, word);
        clauses.emplace_back(Occur::Must, std::make_unique<kerrix::BooleanQuery>(std::move(either)));
      }
    } else {
      for (const std::string& word : words) add_either_field(clauses, word);
    }
    return std::make_unique<kerrix::BooleanQuery>(std::move(clauses));
  }
  std::vector<uint32_t> search(const kerrix::Query& query, size_t k) const {
    std::vector<uint32_t> hits;
    for (const auto& [score, address] : searcher.search(query, kerrix::TopDocs(k, 0))) {
      // Turns a segment's own document number into the chunk number that all engines share:
      // document 17 of a segment starting at chunk 40,000 is chunk 40,017.
      hits.push_back(first_chunk[address.segment_ord] + address.doc_id);
    }
    return hits;
  }
  // One line of the top-k chunks with their scores' bits: "chunk:bits chunk:bits ...".
  std::string hits_line(const kerrix::Query& query, size_t k) const {
    std::string line;
    for (const auto& [score, address] : searcher.search(query, kerrix::TopDocs(k, 0))) {
      if (!line.empty()) line += ' ';
      // Writing the float's bits as an integer shows even the smallest change in a score, which
      // printed decimals could hide: 1.0 is written as 1065353216.
      line += std::to_string(first_chunk[address.segment_ord] + address.doc_id) + ':' +
              std::to_string(std::bit_cast<uint32_t>(score));
    }
    return line;
  }
};

// The field's tokens as kerrix's default analyzer cuts them, with their positions.
std::vector<kerrix::Token> analyzed(const std::string& text) {
  // The manager is built once; every call takes an analyzer of its own from it.
  static const kerrix::TokenizerManager manager = kerrix::TokenizerManager::with_builtin_analyzers();
  kerrix::TextAnalyzer analyzer = *manager.get("default");
  std::vector<kerrix::Token> tokens;
  analyzer.token_stream(text)->process([&](const kerrix::Token& token) { tokens.push_back(token); });
  return tokens;
}

// The tokens joined by single spaces, which FTS5's tokenizer cuts back into the same terms.
std::string joined_tokens(const std::string& text) {
  std::string joined;
  for (const kerrix::Token& token : analyzed(text)) {
    if (!joined.empty()) joined += ' ';
    joined += token.text;
  }
  return joined;
}

// Both fields share one Xapian document. The prefixes C and S keep their terms apart, so the same
// word in content and signature remains two different terms.
struct XapianEngine {
  TempFolder folder;
  Xapian::Database database;

  static void add_field(Xapian::Document& document, const std::string& prefix, const std::string& text) {
    for (const kerrix::Token& token : analyzed(text)) {
      // Shifts the analyzer's positions, which count from 0, to start at 1. Distances between
      // words stay the same, so phrase matching is unaffected.
      document.add_posting(prefix + token.text, static_cast<Xapian::termpos>(token.position + 1));
    }
  }

  explicit XapianEngine(const std::vector<bench::CodeChunk>& chunks) {
    Xapian::WritableDatabase writable((folder.path / "db").string(), Xapian::DB_CREATE_OR_OVERWRITE);
    for (const bench::CodeChunk& chunk : chunks) {
      Xapian::Document document;
      add_field(document, "C", chunk.content);
      if (chunk.signature) add_field(document, "S", *chunk.signature);
      writable.add_document(document);  // doc id = chunk + 1
    }
    // The writer commits and closes first, so the read-only database opened below sees every
    // document.
    writable.commit();
    writable.close();
    database = Xapian::Database((folder.path / "db").string());
  }

  static Xapian::Query either_field(const std::string& word) {
    return Xapian::Query(Xapian::Query::OP_OR, Xapian::Query("C" + word), Xapian::Query("S" + word));
  }
  // Each word is already an OR over its two prefixed terms, so the outer operator only decides
  // whether all words are needed or one is enough. A single term gives a list with one part.
  static Xapian::Query query(Shape shape, const std::vector<std::string>& words) {
    std::vector<Xapian::Query> parts;
    for (const std::string& word : words) parts.push_back(either_field(word));
    return Xapian::Query(shape == Shape::And ? Xapian::Query::OP_AND : Xapian::Query::OP_OR, parts.begin(),
                         parts.end());
  }
  // Every matching document counted.
  uint64_t count(const Xapian::Query& query) const {
    Xapian::Enquire enquire(database);
    enquire.set_query(query);
    // No hits are fetched, but asking Xapian to check at least as many documents as exist makes
    // its estimate the exact number.
    return enquire.get_mset(0, 0, database.get_doccount()).get_matches_estimated();
  }
  std::vector<uint32_t> search(const Xapian::Query& query, size_t k) const {
    Xapian::Enquire enquire(database);
    // The arguments are k1, k2, k3, b and the smallest normalised document length. With k2 at 0,
    // the extra correction for document length plays no part.
    enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0.0, 1.0, 0.75, 0.5));
    enquire.set_query(query);
    std::vector<uint32_t> hits;
    const Xapian::MSet matches = enquire.get_mset(0, static_cast<Xapian::doccount>(k));
    // Xapian numbers documents from 1 in the order added, so subtracting 1 gives the chunk number.
    for (auto it = matches.begin(); it != matches.end(); ++it) hits.push_back(*it - 1);
    return hits;
  }
};

// Holds two prepared statements that every search and count reuses. Their bindings and cursor are
// shared state, so calls must not overlap, although the methods are const.
struct Fts5Engine {
  TempFolder folder;
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* select_count = nullptr;

  void exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
      // The message is copied before it is freed, because the exception outlives SQLite's buffer.
      const std::string text = message != nullptr ? message : "?";
      sqlite3_free(message);
      throw std::runtime_error("sqlite: " + text);
    }
  }

  explicit Fts5Engine(const std::vector<bench::CodeChunk>& chunks) {
    if (sqlite3_open((folder.path / "fts.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    // UNINDEXED keeps path and kind out of MATCH, leaving the same two searched fields as in the
    // other engines. Diacritics are kept so that the tokenizer does not merge terms the analyzer
    // left distinct.
    exec("CREATE VIRTUAL TABLE chunks USING fts5(content, signature, path UNINDEXED, kind UNINDEXED, "
         "tokenize = 'unicode61 remove_diacritics 0')");
    // A single transaction around all inserts avoids a commit for each row.
    exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO chunks(rowid, content, signature, path, kind) VALUES (?, ?, ?, ?, ?)", -1,
                       &insert, nullptr);
    for (size_t i = 0; i < chunks.size(); ++i) {
      const bench::CodeChunk& chunk = chunks[i];
      const std::string content = joined_tokens(chunk.content);
      const std::string signature = chunk.signature ? joined_tokens(*chunk.signature) : "";
      // Row ids are the chunk number plus 1, which search() takes off again.
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(i + 1));
      // SQLITE_TRANSIENT makes SQLite copy the text, which belongs to strings local to this pass
      // of the loop.
      sqlite3_bind_text(insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
      if (chunk.signature) {
        sqlite3_bind_text(insert, 3, signature.data(), static_cast<int>(signature.size()), SQLITE_TRANSIENT);
      } else {
        // The parameter has to be bound again in any case: a reset keeps old bindings, so a chunk
        // without a signature would otherwise store the previous one's.
        sqlite3_bind_null(insert, 3);
      }
      // No copy is needed here, since the chunk's strings outlive the step that reads them.
      sqlite3_bind_text(insert, 4, chunk.path.data(), static_cast<int>(chunk.path.size()), SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, chunk.kind.data(), static_cast<int>(chunk.kind.size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("sqlite insert");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    exec("COMMIT");
    // FTS5's bm25() gives smaller numbers to better matches, so plain ascending order puts the
    // best first.
    sqlite3_prepare_v2(db, "SELECT rowid FROM chunks WHERE chunks MATCH ? ORDER BY bm25(chunks) LIMIT ?", -1, &select,
                       nullptr);
    sqlite3_prepare_v2(db, "SELECT count(*) FROM chunks WHERE chunks MATCH ?", -1, &select_count, nullptr);
  }
  ~Fts5Engine() {
    // Statements are finalised before the connection, as sqlite3_close refuses to close while any
    // remain. The directory goes afterwards, when the members are destroyed.
    sqlite3_finalize(select);
    sqlite3_finalize(select_count);
    sqlite3_close(db);
  }

  uint64_t count(const std::string& query) const {
    // The text is bound without a copy, which holds because the caller's string lives until the
    // statement has been stepped and reset.
    sqlite3_bind_text(select_count, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    uint64_t matches = 0;
    if (sqlite3_step(select_count) == SQLITE_ROW) matches = static_cast<uint64_t>(sqlite3_column_int64(select_count, 0));
    sqlite3_reset(select_count);
    return matches;
  }

  // Produces text such as "alpha" AND "beta" with the quotes included, so that each word is read
  // as a string. No column is named, so a word may match in either indexed one, and with AND the
  // words may sit in different columns. Words are not escaped and must not contain quotes.
  static std::string query(Shape shape, const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
      if (!text.empty()) text += shape == Shape::And ? " AND " : " OR ";
      text += "\"" + word + "\"";
    }
    return text;
  }
  std::vector<uint32_t> search(const std::string& query, size_t k) const {
    sqlite3_bind_text(select, 1, query.data(), static_cast<int>(query.size()), SQLITE_STATIC);
    sqlite3_bind_int64(select, 2, static_cast<sqlite3_int64>(k));
    std::vector<uint32_t> hits;
    while (sqlite3_step(select) == SQLITE_ROW) hits.push_back(static_cast<uint32_t>(sqlite3_column_int64(select, 0) - 1));
    // Ends the read and readies the statement for the next call, also when the loop stopped at the
    // limit.
    sqlite3_reset(select);
    return hits;
  }
};

// A word kept in the draws: plain ASCII letters and digits, read alike by every engine's
// query syntax.
bool plain_word(const std::string& word) {
  // Capitals are refused too, as is every byte outside ASCII.
  return std::all_of(word.begin(), word.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// The content vocabulary as the default analyzer cuts it, by document-frequency stratum.
std::vector<std::vector<std::string>> vocabulary_strata(const std::vector<bench::CodeChunk>& chunks) {
  const kerrix::TokenizerManager manager = kerrix::TokenizerManager::with_builtin_analyzers();
  kerrix::TextAnalyzer analyzer = *manager.get("default");
  std::map<std::string, uint32_t> doc_freq;
  for (const bench::CodeChunk& chunk : chunks) {
    // A set per chunk makes a word count once however often it occurs there, which gives the
    // number of documents rather than of occurrences.
    std::set<std::string> words;
    analyzer.token_stream(chunk.content)->process([&](const kerrix::Token& token) { words.insert(token.text); });
    for (const std::string& word : words) ++doc_freq[word];
  }
  std::vector<std::vector<std::string>> strata(5);
  // The map runs in alphabetical order, so each stratum has a fixed order and the seeded draws
  // pick the same words for the same chunks.
  for (const auto& [word, freq] : doc_freq) {
    if (!plain_word(word)) continue;
    // The upper bounds are exclusive: 9 documents put a word in stratum 0, 10 in stratum 1 and
    // 10,000 in stratum 4.
    const size_t stratum = freq < 10 ? 0 : freq < 100 ? 1 : freq < 1'000 ? 2 : freq < 10'000 ? 3 : 4;
    strata[stratum].push_back(word);
  }
  return strata;
}

// Everything the benchmarks share: the chunks, the words to draw from and the three engines, each
// filled from the same chunks in the same order. That common order is what makes chunk numbers
// comparable between them.
struct Corpus {
  std::vector<bench::CodeChunk> chunks;
  std::vector<std::vector<std::string>> strata;
  std::unique_ptr<KerrixEngine> kerrix;
  std::unique_ptr<XapianEngine> xapian;
  std::unique_ptr<Fts5Engine> fts5;

  Corpus() {
    // The environment variable, when set, takes precedence over the path compiled in under the
    // same name.
    const char* cache = std::getenv("KERRIX_BENCH_CHUNKS");
    chunks = bench::code_chunks(kChunks, "KERRIX_TERMDICT_BENCH_TREES",
                                cache != nullptr ? cache : KERRIX_BENCH_CHUNKS);
    strata = vocabulary_strata(chunks);
    kerrix = std::make_unique<KerrixEngine>(chunks);
    xapian = std::make_unique<XapianEngine>(chunks);
    fts5 = std::make_unique<Fts5Engine>(chunks);
  }
};

// Built on the first call and kept until the program ends, so one process indexes the chunks once
// for all cases. The callers fetch it before their timed loops.
const Corpus& corpus() {
  static const Corpus corpus;
  return corpus;
}

std::vector<std::vector<std::string>> draw_queries(const Corpus& corpus, Shape shape) {
  // Each shape has its own fixed seed, so its top-10 and top-200 cases run the same queries.
  std::mt19937_64 random(shape == Shape::Term ? 1 : shape == Shape::Or ? 2 : 3);
  std::vector<std::vector<std::string>> queries;
  size_t stratum = 0;
  for (size_t q = 0; q < kQueries; ++q) {
    // An OR gets 2 + (0 to 2) words.
    const size_t len = shape == Shape::Term ? 1 : shape == Shape::And ? 2 : 2 + random() % 3;
    std::vector<std::string> words;
    while (words.size() < len) {
      // The counter runs on from query to query. Two-word queries thus take strata 0 and 1, then 2
      // and 3, then 4 and 0, which mixes rare and common words. An empty stratum is passed over,
      // and the loop ends only if at least one of them has words.
      const auto& pool = corpus.strata[stratum++ % corpus.strata.size()];
      if (!pool.empty()) words.push_back(pool[random() % pool.size()]);
    }
    queries.push_back(std::move(words));
  }
  return queries;
}

struct Percentiles {
  double p50 = 0;
  double p99 = 0;
};

// Runs every query once untimed and once timed; the latencies' percentiles in µs.
template <typename Run>
Percentiles time_queries(size_t count, Run run) {
  // The untimed round lets caches fill, so the timed round measures each engine warm.
  for (size_t q = 0; q < count; ++q) benchmark::DoNotOptimize(run(q));
  std::vector<double> micros;
  for (size_t q = 0; q < count; ++q) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(run(q));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With 1,000 queries these are the sorted entries 500 and 990. The list must not be empty.
  return {micros[micros.size() / 2], micros[micros.size() * 99 / 100]};
}

// The mean share of kerrix's top 10 that the other engine's top 10 (`theirs`) also holds.
template <typename Theirs>
double top10_overlap(const Corpus& data, const std::vector<std::unique_ptr<kerrix::Query>>& kerrix_queries,
                     Theirs theirs) {
  double overlap = 0;
  for (size_t q = 0; q < kerrix_queries.size(); ++q) {
    // The hits are collected again with a limit of 10 whatever the case's own limit is, outside
    // any timing.
    const std::vector<uint32_t> a = data.kerrix->search(*kerrix_queries[q], 10);
    const std::vector<uint32_t> b = theirs(q);
    const std::set<uint32_t> other(b.begin(), b.end());
    const size_t shared = static_cast<size_t>(std::count_if(a.begin(), a.end(), [&](uint32_t id) { return other.contains(id); }));
    // Dividing by the longer list counts missing hits as disagreement: 3 hits against 10 that
    // include those 3 give 0.3. Two empty lists agree fully and count as 1.
    overlap += a.empty() && b.empty() ? 1.0 : static_cast<double>(shared) / static_cast<double>(std::max(a.size(), b.size()));
  }
  return overlap / static_cast<double>(kerrix_queries.size());
}

// Queries whose matching documents are counted against the other engines'.
constexpr size_t kCountedQueries = 250;

// Of the first kCountedQueries queries, those whose number of matching documents in kerrix
// differs from `theirs(q)`.
template <typename Theirs>
double count_differences(const Corpus& data, const std::vector<std::unique_ptr<kerrix::Query>>& kerrix_queries,
                         Theirs theirs) {
  double differs = 0;
  for (size_t q = 0; q < std::min(kCountedQueries, kerrix_queries.size()); ++q) {
    // Compares totals only, so two engines that match different documents in equal number are not
    // told apart here.
    if (kerrix_queries[q]->count(data.kerrix->searcher) != theirs(q)) ++differs;
  }
  return differs;
}

// Appends every query's hits to the KERRIX_QUERY_BENCH_HITS file, if one is named.
void write_hits(const std::string& label, const Corpus& data,
                const std::vector<std::unique_ptr<kerrix::Query>>& queries, size_t k) {
  const char* path = std::getenv("KERRIX_QUERY_BENCH_HITS");
  if (path == nullptr) return;
  // The static stream is opened, and the file emptied, on the first call only. Later cases of the
  // same process therefore add their lines after the earlier ones.
  static std::ofstream out(path, std::ios::trunc);
  for (size_t q = 0; q < queries.size(); ++q) {
    out << label << ' ' << q << ' ' << data.kerrix->hits_line(*queries[q], k) << '\n';
  }
  out.flush();
}

void report_against_xapian(benchmark::State& state, const Percentiles& ours, const Percentiles& xapian, double overlap) {
  state.counters["kerrix_p50_us"] = ours.p50;
  state.counters["kerrix_p99_us"] = ours.p99;
  state.counters["xapian_p50_us"] = xapian.p50;
  state.counters["xapian_p99_us"] = xapian.p99;
  // A ratio of latencies, so below 1 kerrix is the faster one.
  state.counters["p50_vs_xapian"] = ours.p50 / xapian.p50;
  state.counters["p99_vs_xapian"] = ours.p99 / xapian.p99;
  state.counters["overlap_xapian"] = overlap;
}

// Translates each drawn query into the three engines' forms, times one engine after another on the
// whole set, and then compares results and counts outside the loop.
void query_latency(benchmark::State& state, Shape shape) {
  const Corpus& data = corpus();
  const size_t k = static_cast<size_t>(state.range(0));
  const std::vector<std::vector<std::string>> words = draw_queries(data, shape);
  std::vector<std::unique_ptr<kerrix::Query>> kerrix_queries;
  std::vector<Xapian::Query> xapian_queries;
  std::vector<std::string> fts5_queries;
  for (const auto& query : words) {
    // The three lists stay in step: index q is the same query in each, which the comparisons below
    // rely on.
    kerrix_queries.push_back(KerrixEngine::query(shape, query));
    xapian_queries.push_back(XapianEngine::query(shape, query));
    fts5_queries.push_back(Fts5Engine::query(shape, query));
  }
  Percentiles ours, xapian, fts5;
  // Each pass overwrites the percentiles, so they describe the last one; the cases are registered
  // with a single iteration.
  for (auto _ : state) {
    ours = time_queries(words.size(), [&](size_t q) { return data.kerrix->search(*kerrix_queries[q], k); });
    xapian = time_queries(words.size(), [&](size_t q) { return data.xapian->search(xapian_queries[q], k); });
    fts5 = time_queries(words.size(), [&](size_t q) { return data.fts5->search(fts5_queries[q], k); });
  }
  report_against_xapian(state, ours, xapian,
                        top10_overlap(data, kerrix_queries, [&](size_t q) { return data.xapian->search(xapian_queries[q], 10); }));
  state.counters["overlap_fts5"] =
      top10_overlap(data, kerrix_queries, [&](size_t q) { return data.fts5->search(fts5_queries[q], 10); });
  state.counters["count_differs_xapian"] =
      count_differences(data, kerrix_queries, [&](size_t q) { return data.xapian->count(xapian_queries[q]); });
  state.counters["count_differs_fts5"] =
      count_differences(data, kerrix_queries, [&](size_t q) { return data.fts5->count(fts5_queries[q]); });
  // The label carries shape and limit, for example "query 1 200" for the ORs with a limit of 200.
  write_hits("query " + std::to_string(static_cast<int>(shape)) + " " + std::to_string(k), data, kerrix_queries, k);
  state.counters["fts5_p50_us"] = fts5.p50;
  state.counters["fts5_p99_us"] = fts5.p99;
  state.counters["p50_vs_fts5"] = ours.p50 / fts5.p50;
  state.counters["p99_vs_fts5"] = ours.p99 / fts5.p99;
  state.counters["kerrix_segments"] = static_cast<double>(data.kerrix->searcher.segment_readers().size());
}

// Two words of one chunk's content, `gap` positions apart at most (0: neighbours).
std::vector<std::vector<std::string>> draw_phrases(const Corpus& corpus, uint32_t max_gap) {
  const kerrix::TokenizerManager manager = kerrix::TokenizerManager::with_builtin_analyzers();
  kerrix::TextAnalyzer analyzer = *manager.get("default");
  // The seed follows from the gap, 10 for exact phrases and 12 for a gap of 2, so each kind has
  // its own repeatable draws.
  std::mt19937_64 random(10 + max_gap);
  std::vector<std::vector<std::string>> phrases;
  while (phrases.size() < kQueries) {
    const bench::CodeChunk& chunk = corpus.chunks[random() % corpus.chunks.size()];
    std::vector<std::pair<size_t, std::string>> tokens;
    analyzer.token_stream(chunk.content)->process([&](const kerrix::Token& token) {
      tokens.emplace_back(token.position, token.text);
    });
    // Two tokens are needed for a pair; with just one, the modulo below would divide by zero.
    if (tokens.size() < 2) continue;
    const size_t first = random() % (tokens.size() - 1);
    // With a gap of 2 the second word is 1 to 3 tokens after the first, cut off at the chunk's
    // last token. With a gap of 0 it is the next token.
    const size_t second = std::min(tokens.size() - 1, first + 1 + static_cast<size_t>(random() % (max_gap + 1)));
    // Neighbours in the token list can lie further apart in the text when the analyzer leaves
    // words out between them, so the real positions decide. A rejected pair is simply replaced by
    // a new draw.
    if (tokens[second].first - tokens[first].first > max_gap + 1) continue;
    if (!plain_word(tokens[first].second) || !plain_word(tokens[second].second)) continue;
    phrases.push_back({tokens[first].second, tokens[second].second});
  }
  return phrases;
}

// Runs the drawn pairs through kerrix and Xapian only, on the content field alone, and reports no
// match counts.
void phrase_latency(benchmark::State& state, uint32_t slop) {
  const Corpus& data = corpus();
  const size_t k = static_cast<size_t>(state.range(0));
  // The slop case draws with a gap of 2, so its words lie at most three positions apart, within
  // what slop 2 is meant to reach.
  const std::vector<std::vector<std::string>> phrases = draw_phrases(data, slop == 0 ? 0 : 2);
  std::vector<std::unique_ptr<kerrix::Query>> kerrix_queries;
  std::vector<Xapian::Query> xapian_queries;
  for (const auto& words : phrases) {
    kerrix::PhraseTerms terms;
    std::vector<Xapian::Query> parts;
    for (size_t i = 0; i < words.size(); ++i) {
      // The words get offsets 0 and 1 even if they were drawn further apart; the slop has to cover
      // the remaining distance.
      terms.emplace_back(static_cast<uint32_t>(i), kerrix::Term::from_field_text(kContent, words[i]));
      parts.emplace_back("C" + words[i]);
    }
    kerrix_queries.push_back(
        std::make_unique<kerrix::PhraseQuery>(kerrix::PhraseQuery::new_with_offset_and_slop(std::move(terms), slop)));
    // The window is the number of words plus the slop: 2 for exact phrases, 4 for slop 2. OP_NEAR
    // also accepts the words in reverse order, while OP_PHRASE requires the given one.
    xapian_queries.emplace_back(slop == 0 ? Xapian::Query::OP_PHRASE : Xapian::Query::OP_NEAR, parts.begin(),
                                parts.end(), static_cast<Xapian::termcount>(words.size() + slop));
  }
  Percentiles ours, xapian;
  for (auto _ : state) {
    ours = time_queries(phrases.size(), [&](size_t q) { return data.kerrix->search(*kerrix_queries[q], k); });
    xapian = time_queries(phrases.size(), [&](size_t q) { return data.xapian->search(xapian_queries[q], k); });
  }
  report_against_xapian(state, ours, xapian,
                        top10_overlap(data, kerrix_queries, [&](size_t q) { return data.xapian->search(xapian_queries[q], 10); }));
  write_hits("phrase " + std::to_string(slop) + " " + std::to_string(k), data, kerrix_queries, k);
}

// One iteration is enough, since it already runs every query twice per engine. The argument is the
// number of hits asked for, and the time shown by the library is that of the whole pass, so the
// latencies are to be read from the counters.
BENCHMARK_CAPTURE(query_latency, term, Shape::Term)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_latency, or, Shape::Or)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(query_latency, and, Shape::And)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(phrase_latency, exact, 0)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(phrase_latency, slop2, 2)->Arg(10)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
