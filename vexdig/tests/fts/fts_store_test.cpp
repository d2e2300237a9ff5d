/*
 * Drives FtsStore against real folders in temporary directories, from the first create through
 * adding, deleting and searching chunks to damaged files and a rebuild. A store here goes through
 * one cycle: create, add or delete chunks, commit with a sequence number, then release the writer
 * so that another store can write. Changes show in counts and searches only after the commit, and
 * several tests check both sides of it. The helper fill packs the cycle for tests that just need a
 * populated index, while error_of and ids_of reduce failures and hits to values that are easy to
 * compare. No test passes a store on to another.
 */
#include "fts/fts_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <nlohmann/json.hpp>

#include "common/error.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "test_support/log_capture.h"
#include "test_support/temp_dir.h"

namespace vexdig::fts {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

// Turns an expected failure into its text. When the body returns normally the result is "no
// error", so a comparison with the expected message fails readably. Exceptions not derived from
// Error pass through and fail the test.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const Error& error) {
    return error.message();
  }
  return "no error";
}

// Reads the file from disk, so it shows what the engine has written and not what an open FtsStore
// holds in memory. A missing or malformed file makes the parse throw.
nlohmann::json read_meta(const fs::path& store) {
  std::ifstream in(store / "fts" / "meta.json");
  return nlohmann::json::parse(in);
}

// An index in `store`/fts with the text fields `names`, as another program could leave it.
void create_foreign_index(const fs::path& store, const std::vector<std::string>& names) {
  fs::create_directories(store / "fts");
  kerrix::SchemaBuilder builder;
  for (const std::string& name : names) {
    // Each field is indexed, stored text, even one named chunk_id, which the store itself declares
    // as u64. Matching names therefore still give a different schema.
    builder.add_field({name, kerrix::FieldType::text({.indexing = kerrix::TextFieldIndexing{}, .stored = true})});
  }
  (void)kerrix::IndexBuilder().set_schema(std::move(builder).build()).create(
      std::make_unique<kerrix::MmapDirectory>(kerrix::MmapDirectory::open(store / "fts")));
}

TEST(FtsStoreTest, CreateWritesTheFiveFieldSchema) {
  test_support::TempDir store;
  const FtsStore created = FtsStore::create(store.path());
  EXPECT_EQ(created.num_docs(), 0u);
  EXPECT_THAT(created.chunk_ids(), IsEmpty());
  // No commit has carried a sequence number yet, which is distinct from a commit with the number
  // 0.
  EXPECT_EQ(created.synced_sequence(), std::nullopt);
  struct stat status {};
  ASSERT_EQ(::stat((store.path() / "fts").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));

  const nlohmann::json meta = read_meta(store.path());
  EXPECT_EQ(meta["index_settings"], nlohmann::json::parse(R"({"docstore_compression": "lz4", "docstore_blocksize": 16384})"));
  // Two ways to index text: `words` splits it into tokens and keeps their positions, for content
  // and signature; `whole` keeps the value as one raw token, for path and kind.
  const nlohmann::json words = {{"record", "position"}, {"fieldnorms", true}, {"tokenizer", "default"}};
  const nlohmann::json whole = {{"record", "basic"}, {"fieldnorms", true}, {"tokenizer", "raw"}};
  const nlohmann::json expected = {
      {{"name", "chunk_id"},
       {"type", "u64"},
       {"options", {{"indexed", true}, {"fieldnorms", false}, {"fast", false}, {"stored", true}}}},
      {{"name", "content"}, {"type", "text"}, {"options", {{"indexing", words}, {"stored", false}, {"fast", false}}}},
      {{"name", "path"}, {"type", "text"}, {"options", {{"indexing", whole}, {"stored", true}, {"fast", false}}}},
      {{"name", "signature"}, {"type", "text"}, {"options", {{"indexing", words}, {"stored", false}, {"fast", false}}}},
      {{"name", "kind"}, {"type", "text"}, {"options", {{"indexing", whole}, {"stored", true}, {"fast", false}}}},
  };
  // The schema is a JSON array, so the order of the five fields counts as well as their options.
  EXPECT_EQ(meta["schema"], expected);
  EXPECT_EQ(meta["segments"], nlohmann::json::array());
  EXPECT_FALSE(meta.contains("payload"));

  // The store's own index opens, for writing and for reading.
  EXPECT_EQ(FtsStore::create(store.path()).num_docs(), 0u);
  // `created` is still alive here: a second create and an open both work beside it, because none
  // of them has added a chunk and so asked for the writer.
  EXPECT_EQ(FtsStore::open(store.path()).num_docs(), 0u);
}

// Opening is for reading only, so it must fail without leaving a folder or a file behind;
// otherwise a mere search could make an empty index that later looks like a real one.
TEST(FtsStoreTest, OpenWithoutAnIndexNamesTheFolderAndCreatesNothing) {
  test_support::TempDir store;
  const std::string expected = "FTS index not found at \"" + (store.path() / "fts").string() + "\"";
  EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), expected);
  EXPECT_FALSE(fs::exists(store.path() / "fts"));
  EXPECT_FALSE(FtsStore::exists(store.path()));
  // A folder without the meta file is no index either.
  store.mkdir("fts");
  EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), expected);
  // The folder made by the test must still be empty after the failed open.
  EXPECT_THAT(std::vector<fs::directory_entry>(fs::directory_iterator(store.path() / "fts"), {}), IsEmpty());
}

// Fields are looked up by name in the fixed order chunk_id, content, path, signature, kind,
// whatever order the index has them in. The third case lacks both path and kind and reports path;
// in the last, the extra field "other" does not stand in for kind.
TEST(FtsStoreTest, OpenNamesTheFirstMissingField) {
  struct Case {
    std::vector<std::string> fields;
    std::string error;
  };
  const Case cases[] = {
      {{"content", "path", "signature", "kind"}, "Missing chunk_id field"},
      {{"kind", "signature", "path", "chunk_id"}, "Missing content field"},
      {{"chunk_id", "content", "signature"}, "Missing path field"},
      {{"chunk_id", "content", "path", "kind"}, "Missing signature field"},
      {{"chunk_id", "content", "path", "signature", "other"}, "Missing kind field"},
  };
  for (const Case& c : cases) {
    test_support::TempDir store;
    create_foreign_index(store.path(), c.fields);
    EXPECT_EQ(error_of([&] { (void)FtsStore::open(store.path()); }), c.error);
  }
}

// Create is stricter than open: it compares the whole schema since it may write, while open asks
// only that the five names exist. The same foreign index is thus refused by the one and accepted
// by the other.
TEST(FtsStoreTest, CreateRefusesAnIndexOfAnotherSchema) {
  test_support::TempDir store;
  // The five names, but text fields throughout: values would land under the wrong options.
  create_foreign_index(store.path(), {"chunk_id", "content", "path", "signature", "kind"});
  const std::string expected = "The full-text index at \"" + (store.path() / "fts").string() + "\" has another schema";
  try {
    (void)FtsStore::create(store.path());
    FAIL() << "accepted another schema";
  } catch (const SchemaMismatch& error) {
    EXPECT_EQ(error.message(), expected);
  }
  // Reading it is still possible: every field is there.
  EXPECT_EQ(FtsStore::open(store.path()).num_docs(), 0u);
}

// Open must name the file that does not parse. For create it is enough that it fails as well, and
// does not replace the broken file with a new index.
TEST(FtsStoreTest, ADamagedMetaFileIsTheEnginesError) {
  test_support::TempDir store;
  store.write("fts/meta.json", "{ not json");
  const std::string error = error_of([&] { (void)FtsStore::open(store.path()); });
  EXPECT_NE(error.find("meta.json"), std::string::npos) << error;
  EXPECT_NE(error_of([&] { (void)FtsStore::create(store.path()); }), "no error");
}

// One document for `fill`; an empty `signature` means a chunk without one, not a chunk whose
// signature is the empty string.
struct TestChunk {
  std::uint32_t id;
  std::string content;
  std::optional<std::string> signature;
};

// A store in `folder` holding `chunks`, committed with `sequence`.
void fill(const fs::path& folder, const std::vector<TestChunk>& chunks, std::uint64_t sequence = 1) {
  FtsStore store = FtsStore::create(folder);
  for (const TestChunk& chunk : chunks) {
    store.add_chunk(chunk.id, chunk.content, "/p/" + std::to_string(chunk.id) + ".rs", chunk.signature, "function");
  }
  store.commit(sequence);
  // Gives the writer back so that the test can write to the same folder through a store of its
  // own.
  store.release_writer();
}

// Keeps the order of the hits, best first, so callers can check the ranking with ElementsAre or
// ignore it with UnorderedElementsAre.
std::vector<std::uint32_t> ids_of(const std::vector<FtsHit>& hits) {
  std::vector<std::uint32_t> ids;
  for (const FtsHit& hit : hits) ids.push_back(hit.chunk_id);
  return ids;
}

TEST(FtsStoreTest, ChunksBecomeVisibleAtTheCommitAndCreateAddsToAnExistingIndex) {
  test_support::TempDir store;
  FtsStore first = FtsStore::create(store.path());
  // The text of the meta file before the empty commit; an unchanged text shows that the commit
  // wrote no new state.
  const std::string meta = store.read("fts/meta.json");
  first.commit();  // nothing added: nothing to do
  EXPECT_EQ(store.read("fts/meta.json"), meta);
  for (std::uint32_t id = 0; id < 3; ++id) first.add_chunk(id, "fn alpha() {}", "/p/a.rs", std::nullopt, "function");
  // The three added chunks are still pending: both the count and the search answer from the last
  // commit.
  EXPECT_EQ(first.num_docs(), 0u);
  EXPECT_THAT(first.search("alpha"), IsEmpty());
  first.commit(7);
  EXPECT_EQ(first.num_docs(), 3u);
  EXPECT_THAT(ids_of(first.search("alpha")), ::testing::UnorderedElementsAre(0, 1, 2));
  EXPECT_EQ(first.synced_sequence(), 7u);
  // `first` stays in scope, so its writer has to be released before `second` can add a chunk.
  first.release_writer();

  FtsStore second = FtsStore::create(store.path());
  EXPECT_EQ(second.num_docs(), 3u);
  second.add_chunk(3, "", "/p/b.rs", std::nullopt, "text");  // an empty text is a document too
  second.commit(8);
  EXPECT_EQ(second.num_docs(), 4u);
  // ElementsAre checks the order too: the ids come back ascending, across the documents of both
  // commits.
  EXPECT_THAT(second.chunk_ids(), ::testing::ElementsAre(0, 1, 2, 3));
  EXPECT_EQ(FtsStore::open(store.path()).synced_sequence(), 8u);
}

TEST(FtsStoreTest, DeletesTakeTheirIdsOutAtTheCommit) {
  test_support::TempDir store;
  // 4294967295 is the largest 32-bit id; it must come back unchanged from the u64 field.
  fill(store.path(), {{0, "alpha one", {}}, {1, "alpha two", {}}, {2, "alpha three", {}}, {4'294'967'295u, "alpha max", {}}});
  FtsStore index = FtsStore::create(store.path());
  EXPECT_THAT(index.chunk_ids(), ::testing::ElementsAre(0, 1, 2, 4'294'967'295u));
  // Id 99 is not in the index. Deleting it is no error and must not affect the count: 4 documents
  // less ids 1 and 2 leave 2.
  const std::vector<std::uint32_t> gone = {1, 2, 99};
  index.delete_chunks(gone);
  index.delete_chunks({});
  // Deletes wait for the commit just as additions do, so all four documents still count.
  EXPECT_EQ(index.num_docs(), 4u);
  index.commit(2);
  EXPECT_EQ(index.num_docs(), 2u);
  EXPECT_THAT(index.chunk_ids(), ::testing::ElementsAre(0, 4'294'967'295u));
  EXPECT_THAT(ids_of(index.search("alpha")), ::testing::UnorderedElementsAre(0, 4'294'967'295u));
  EXPECT_THAT(ids_of(index.search("max")), ::testing::ElementsAre(4'294'967'295u));
  index.release_writer();
  // A reader opened afterwards sees the same.
  EXPECT_THAT(FtsStore::open(store.path()).chunk_ids(), ::testing::ElementsAre(0, 4'294'967'295u));
}

TEST(FtsStoreTest, OneWriterPerIndexAndReadersNeverWait) {
  test_support::TempDir store;
  fill(store.path(), {{5, "shared words", {}}});
  FtsStore holder = FtsStore::create(store.path());
  // Takes the lock without adding anything. Creating `second` still succeeds below; it is refused
  // only at its first add_chunk, when it needs the writer itself.
  holder.take_writer();
  FtsStore second = FtsStore::create(store.path());
  const std::string refused = error_of([&] { second.add_chunk(6, "more", "/p/6.rs", std::nullopt, "function"); });
  EXPECT_EQ(refused, "The full-text index at " + quoted_path(store.path() / "fts") +
                         " is in use: another writer holds its lock");
  // A reader takes no writer lock, so it opens and searches while `holder` keeps it.
  EXPECT_THAT(ids_of(FtsStore::open(store.path()).search("shared")), ::testing::ElementsAre(5));
  holder.release_writer();
  // The refused store is usable again once the lock is free. The refused chunk left nothing
  // behind: the count of 2 is chunk 5 and this one.
  second.add_chunk(6, "more shared", "/p/6.rs", std::nullopt, "function");
  second.commit(3);
  EXPECT_EQ(second.num_docs(), 2u);
}

// A search covers content and signature together. The tokenizer splits parse_config at the
// underscore, so "config" finds chunk 1 by its signature and chunk 3 by its content, while "parse"
// and "path" occur only in the signature of chunk 1.
TEST(FtsStoreTest, SignatureWordsFindOnlyTheChunksThatHaveThem) {
  test_support::TempDir store;
  fill(store.path(), {{1, "body of the first", std::string("fn parse_config(path: &str)")},
                      {2, "body of the second", std::nullopt},
                      {3, "body mentions config", std::nullopt}});
  const FtsStore index = FtsStore::open(store.path());
  EXPECT_THAT(ids_of(index.search("parse")), ::testing::ElementsAre(1));
  EXPECT_THAT(ids_of(index.search("path")), ::testing::ElementsAre(1));
  EXPECT_THAT(ids_of(index.search("config")), ::testing::UnorderedElementsAre(1, 3));
}

TEST(FtsStoreTest, AtMostTwoHundredHitsBestFirst) {
  test_support::TempDir store;
  std::vector<TestChunk> chunks;
  // All 500 texts hold the word, more than the limit lets through. Id 8, for example, gives one x
  // and three fillers: "needle x filler filler filler".
  for (std::uint32_t id = 0; id < 500; ++id) {
    // Longer texts score lower: scores of many levels, each level shared by several chunks.
    std::string text = "needle " + std::string(id % 7, 'x');
    for (std::uint32_t n = 0; n < id % 5; ++n) text += " filler";
    chunks.push_back({id, text, {}});
  }
  fill(store.path(), chunks);
  const std::vector<FtsHit> hits = FtsStore::open(store.path()).search("needle");
  ASSERT_EQ(hits.size(), FtsStore::kSearchLimit);
  // Equal neighbours are allowed, since many chunks share a score.
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].score, hits[i].score) << i;
  const std::vector<std::uint32_t> ids = ids_of(hits);
  const std::set<std::uint32_t> distinct(ids.begin(), ids.end());
  // Ties must not let the same chunk into the result twice.
  EXPECT_EQ(distinct.size(), hits.size());
}

TEST(FtsStoreTest, ALongSearchTextIsReadUpToItsLimitWithAWarning) {
  test_support::TempDir store;
  // Chunk 3 holds "stra", the four letters of "straddle" that lie before the limit. It would be a
  // hit if the text were cut inside the word.
  fill(store.path(), {{1, "early", {}}, {2, "late", {}}, {3, "stra", {}}});
  const FtsStore index = FtsStore::open(store.path());
  (void)test_support::take_log_messages("vexdig::fts=warn", "vexdig::fts");

  // "straddle" crosses the limit: the text ends before it, not inside it.
  std::string text = "early ";
  while (text.size() < FtsStore::kQueryTextLimit - 4) text += "x ";
  // Trims the filling to four bytes below the limit, so the eight letters of "straddle" lie half
  // before and half after it. The last blank before the word is then at offset limit - 5, which is
  // the number of bytes the warning must report as read.
  text.resize(FtsStore::kQueryTextLimit - 4);
  text += "straddle ";
  const std::size_t words_end = text.size();
  while (text.size() < 1'000'000) text += "filler" + std::to_string(text.size()) + " ";
  // This word lies far beyond the limit, so a hit on chunk 2 would mean that the rest was read
  // after all.
  text += "late";
  // Guards the setup: if the limit changed so that the filling no longer fitted, the checks below
  // would test something else.
  ASSERT_EQ(text.find("straddle"), FtsStore::kQueryTextLimit - 4);
  ASSERT_GT(words_end, FtsStore::kQueryTextLimit);
  EXPECT_THAT(ids_of(index.search(text)), ::testing::ElementsAre(1));
  const std::vector<std::string> messages = test_support::take_log_messages("vexdig::fts=warn", "vexdig::fts");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_THAT(messages[0], ::testing::HasSubstr("The search text has " + std::to_string(text.size()) +
                                                " bytes; the full-text search read the first " +
                                                std::to_string(FtsStore::kQueryTextLimit - 5) + " and ignored the rest."));

  // Without a blank the cut falls between two characters (with its warning); a text within
  // the limit says nothing.
  std::string accents = "a";
  while (accents.size() <= FtsStore::kQueryTextLimit) accents += "\xc3\xa9";
  // After the single "a" each character takes two bytes, so characters start at odd offsets and an
  // even limit falls inside one. The cut has to move to a boundary.
  EXPECT_THAT(index.search(accents), IsEmpty());
  // Here limit - 5 blanks and four letters make limit - 1 bytes, which are read in full; the
  // single message counted below therefore belongs to the accents.
  EXPECT_THAT(ids_of(index.search(std::string(FtsStore::kQueryTextLimit - 5, ' ') + "late")), ::testing::ElementsAre(2));
  EXPECT_EQ(test_support::take_log_messages("vexdig::fts=warn", "vexdig::fts").size(), 1u);
}

TEST(FtsStoreTest, TextTheGrammarRefusesIsStillSearched) {
  test_support::TempDir store;
  fill(store.path(), {{1, "foo alpha", {}},
                      {2, "bar beta", {}},
                      {3, "files in the folder", {}},
                      {4, "an error and a warning", {}},
                      {5, "a b", {}},
                      {6, "rock and roll", {}}});
  const FtsStore index = FtsStore::open(store.path());
  // Cleaned of the grammar's characters: the same query as the plain words.
  for (const auto& [text, plain] : {std::pair{"foo(bar", "foo bar"}, std::pair{"a:b", "a b"},
                                    std::pair{"[foo] {bar}", "foo bar"}}) {
    // Without this check two empty results would pass as equal.
    EXPECT_FALSE(index.search(text).empty()) << text;
    EXPECT_EQ(index.search(text), index.search(plain)) << text;
  }
  // Still refused: the words alone, in any order.
  const auto id_set = [&](std::string_view text) {
    // A set, because the fallback promises which chunks are found but not their order.
    const std::vector<std::uint32_t> ids = ids_of(index.search(text));
    return std::set<std::uint32_t>(ids.begin(), ids.end());
  };
  EXPECT_EQ(id_set("files IN folder"), (std::set<std::uint32_t>{3}));
  EXPECT_EQ(id_set("error - warning"), (std::set<std::uint32_t>{4}));
  // The operator without a right side is searched as the word "and", and one matching word is
  // enough: chunk 4 has "and", chunk 6 has both words.
  EXPECT_EQ(id_set("rock AND"), (std::set<std::uint32_t>{4, 6}));
  // A text that only excludes has no hits; one the grammar reads is searched as it says.
  EXPECT_THAT(index.search("-foo"), IsEmpty());
  // Chunk 2 is the only one with "beta", and it also has "bar", so the exclusion leaves nothing.
  EXPECT_THAT(ids_of(index.search("beta -bar")), IsEmpty());
  EXPECT_THAT(ids_of(index.search("+rock +roll")), ::testing::ElementsAre(6));
  // None of the six chunks contains the word "not", so reading the operator as a plain word finds
  // nothing either.
  EXPECT_THAT(index.search("NOT"), IsEmpty());
  EXPECT_THAT(index.search("((("), IsEmpty());
}

// Quotes and backslashes get a backslash, tab and newline their letter, and other control
// characters their code in hex. Valid UTF-8 stays as it is, while bytes that are not valid are
// written one by one: the final C3 starts a two-byte character that never ends.
TEST(FtsStoreTest, QuotedPathEscapes) {
  struct Case {
    std::string path;
    std::string quoted;
  };
  const Case cases[] = {
      {"/p/.vexdig.db/fts", "\"/p/.vexdig.db/fts\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl", "\"tab\\there\\nnl\""},
      {"bell\x07", "\"bell\\u{7}\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xC3", "\"bad\\xFF\\xC3\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_path(c.path), c.quoted) << c.path;
}

// Damage in words: which file, what is wrong with it, never the engine's debug forms.
TEST(FtsStoreTest, DamagedFilesAreIndexErrorsNamingTheFile) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> damage;
    std::string reason;  // after "its file <name> "
  };
  const std::vector<Case> cases = {
      {"cut short", [](const fs::path& f) { fs::resize_file(f, 3); }, "is cut short"},
      {"footer overwritten",
       [](const fs::path& f) {
         // Opening for both reading and writing keeps the old content; a stream opened only for
         // output would empty the file first.
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         out.seekp(static_cast<std::streamoff>(fs::file_size(f) - 4));
         out << "xxxx";
       },
       "holds bytes that do not decode"},
      {"a flipped byte of the body",
       [](const fs::path& f) {
         std::fstream out(f, std::ios::in | std::ios::out | std::ios::binary);
         char first = 0;
         out.read(&first, 1);
         // The read moved the shared position to 1. Seeking back is needed both to hit the same
         // byte and to switch the stream from reading to writing.
         out.seekp(0);
         // The complement differs from the old byte whatever its value, so this is a real change
         // in each run.
         out.put(static_cast<char>(~first));
       },
       "does not match its checksum"},
      {"deleted", [](const fs::path& f) { fs::remove(f); }, "is missing"},
  };
  for (const Case& c : cases) {
    test_support::TempDir store;
    fill(store.path(), {{0, "alpha one", {}}, {1, "beta two", {}}});
    fs::path term;
    // The engine chooses the file's base name, so the test finds it by its extension; the message
    // expected below then uses the name found.
    for (const auto& entry : fs::directory_iterator(store.path() / "fts")) {
      if (entry.path().extension() == ".term") term = entry.path();
    }
    ASSERT_FALSE(term.empty());
    c.damage(term);
    try {
      // The error may come from opening the index or from verifying it; both calls are inside the
      // try, and either must report the same fault.
      FtsStore::create(store.path()).verify();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const IndexError& error) {
      EXPECT_EQ(error.fault(), IndexFault::Damaged) << c.name;
      EXPECT_TRUE(error.rebuilds()) << c.name;
      EXPECT_EQ(error.message(), "The full-text index at " + quoted_path(store.path() / "fts") + " is damaged: its file " +
                                     term.filename().string() + " " + c.reason)
          << c.name;
    }
  }
}

// Passes errno values straight to index_error, so no full or read-only disk is needed. A full
// disk, a used-up quota or a read-only file system concerns the whole store and names no file; a
// refused permission or a folder in a file's place names a.idx. Only the last counts as damage.
TEST(FtsStoreTest, AFullDiskOrAStoreThatMayNotBeWrittenIsNoDamage) {
  const fs::path folder = "/p/.vexdig.db/fts";
  struct Case {
    int code;
    IndexFault fault;
    std::string message;
  };
  const Case cases[] = {
      {ENOSPC, IndexFault::NoSpace, "cannot be written: no space is left on the device"},
      {EDQUOT, IndexFault::NoSpace, "cannot be written: the disk quota is used up"},
      {EROFS, IndexFault::NotWritable, "cannot be written: the file system is read-only"},
      {EACCES, IndexFault::NotWritable, "cannot be written: its file a.idx may not be written (permission denied)"},
      {EISDIR, IndexFault::Damaged, "is damaged: its file a.idx is a folder, not a file"},
  };
  for (const Case& c : cases) {
    const IndexError error = index_error(c.code, folder / "a.idx", folder);
    EXPECT_EQ(error.fault(), c.fault) << c.code;
    EXPECT_EQ(error.message(), "The full-text index at \"/p/.vexdig.db/fts\" " + c.message) << c.code;
  }
}

TEST(FtsStoreTest, AFolderThatIsAFileIsDamageAndRemoveTakesIt) {
  test_support::TempDir store;
  store.write("fts", "a file");
  try {
    (void)FtsStore::create(store.path());
    ADD_FAILURE() << "no error";
  } catch (const IndexError& error) {
    EXPECT_TRUE(error.rebuilds());
    // reason() gives just the part after "is damaged: ", without the folder's path.
    EXPECT_EQ(error.reason(), "its folder is a file, not a folder");
  }
  // The mark is set while "fts" is still a plain file, so it cannot depend on a folder of that
  // name.
  FtsStore::mark_for_rebuild(store.path());
  EXPECT_TRUE(FtsStore::marked_for_rebuild(store.path()));
  // Has to take a plain file as well as a folder, and clears the mark with it; a mark left behind
  // would ask for another rebuild of the new index.
  FtsStore::remove(store.path());
  EXPECT_FALSE(fs::exists(store.path() / "fts"));
  EXPECT_FALSE(FtsStore::marked_for_rebuild(store.path()));
  EXPECT_EQ(FtsStore::create(store.path()).num_docs(), 0u);
}

}  // namespace
}  // namespace vexdig::fts
