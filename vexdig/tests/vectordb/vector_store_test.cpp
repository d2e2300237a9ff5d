/*
 * Exercises the vector store on real LMDB folders, each test in a temporary folder of its own.
 * Chunks go in through small builders, and ids, counts, messages and hits are checked after
 * inserting, building, searching and reopening. Searching needs a built index, so the tests
 * insert, then call build_index, then search. Some tests open the same folder a second time, to
 * see what is kept in it or to get a reference answer. Others write to the LMDB environment
 * directly or shorten the data file, to reach states that the store's own calls do not produce.
 */
#include "vectordb/vector_store.h"

#include <bosquet/writer.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <test_support/temp_dir.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <thread>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "vectordb/store_environment.h"

namespace vexdig::vectordb {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Hash and kind are fixed fillers, since the tests here check content, path, ids and vectors.
EmbeddedChunk embedded(std::string content, std::string path, std::vector<float> embedding) {
  EmbeddedChunk e;
  e.chunk.content = std::move(content);
  e.chunk.path = std::move(path);
  e.chunk.hash = std::string(64, '0');
  e.chunk.kind = chunker::ChunkKind::Function;
  e.embedding = std::move(embedding);
  return e;
}

// `count` chunks of file `path` with 4-dimensional vectors pointing in distinct directions.
std::vector<EmbeddedChunk> chunks(std::size_t count, const std::string& path = "a.rs", std::size_t offset = 0) {
  std::vector<EmbeddedChunk> out;
  for (std::size_t i = 0; i < count; ++i) {
    // Content and vector depend on i + offset alone, so chunks(1, "", 3)[0] has the same vector as
    // the chunk with content "chunk 3" made by another call. Tests use this to query for a known
    // chunk. The third component keeps growing, so vectors stay distinct after the angle has
    // passed a full turn, at about 21 chunks.
    float angle = static_cast<float>(i + offset) * 0.3f;
    out.push_back(embedded("chunk " + std::to_string(i + offset), path,
                           {std::cos(angle), std::sin(angle), 0.1f * static_cast<float>(i + offset), 1.0f}));
  }
  return out;
}

// Only Error is caught; another exception type leaves the helper and fails the test. A body that
// returns normally yields "no error", which then shows up in the failed comparison.
template <typename Body>
std::string error_of(Body&& body) {
  try {
    body();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// Opens with standard output captured; gives the store and what it printed.
std::pair<VectorStore, std::string> open_captured(const std::filesystem::path& path, std::size_t dimensions) {
  ::testing::internal::CaptureStdout();
  // The capture covers just this call, so the text holds the opening lines and nothing that a test
  // prints later.
  VectorStore store = VectorStore::open(path, dimensions);
  return {std::move(store), ::testing::internal::GetCapturedStdout()};
}

// QUIET_MODE is global to the process. Resetting it after each test keeps a quiet test from
// emptying the opening lines that another one compares.
class VectorStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { QUIET_MODE = false; }
  // Nothing here creates the "project" folder, so opening has to make the parent folders as well.
  std::filesystem::path store_path() const { return dir.path() / "project" / ".vexdig.db"; }
  test_support::TempDir dir;
};

TEST_F(VectorStoreTest, IdsSearchAndReopen) {
  auto [store, opened] = open_captured(store_path(), 4);
  EXPECT_EQ(opened, "📦 Opening vector database at: " + store_path().string() + "\n✅ Database opened (next_id: 0)\n");
  EXPECT_TRUE(std::filesystem::is_directory(store_path()));
  // An empty store that was never built refuses the search with an error instead of giving an
  // empty list.
  EXPECT_EQ(error_of([&] {
              (void)store.search(std::vector<float>{1, 0, 0, 0}, 5);
            }),
            "Index not built. Call build_index() after inserting chunks.");

  EXPECT_THAT(store.insert_chunks(chunks(3)), ElementsAre(0, 1, 2));
  EXPECT_THAT(store.insert_chunks(chunks(2, "b.rs", 3)), ElementsAre(3, 4));
  EXPECT_FALSE(store.index_built());
  {
    // Opened while the first value is still alive: both the next id and the unbuilt state must
    // come from the folder.
    auto [reopened, text] = open_captured(store_path(), 4);
    EXPECT_THAT(text, HasSubstr("✅ Database opened (next_id: 5)\n"));
    EXPECT_FALSE(reopened.index_built());
  }

  ::testing::internal::CaptureStdout();
  store.build_index();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔨 Building vector index...\n✅ Index built successfully\n");
  // The query is the exact vector of id 3, so that chunk must come first. The limit of 10 exceeds
  // the five stored chunks and yields five hits.
  std::vector<VectorHit> hits = store.search(chunks(1, "", 3)[0].embedding, 10);
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].chunk_id, 3u);
  EXPECT_EQ(hits[0].metadata.content, "chunk 3");
  EXPECT_EQ(hits[0].metadata.path, "b.rs");
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // The comparison is exact, so the score has to be computed as 1 - distance in float.
    EXPECT_EQ(hits[i].score, 1.0f - hits[i].distance);
    if (i > 0) {
      EXPECT_LE(hits[i - 1].distance, hits[i].distance);
    }
  }
  // The built state outlives the value that built the index.
  auto [reopened, text] = open_captured(store_path(), 4);
  EXPECT_TRUE(reopened.index_built());
}

TEST_F(VectorStoreTest, WrongLengthVectorStoresNothing) {
  auto [store, text] = open_captured(store_path(), 384);
  std::vector<EmbeddedChunk> list;
  // The valid chunk stands before the wrong one. A store that wrote chunk by chunk would leave it
  // behind; the zero count and the next id of 0 show that the whole list was refused and no id
  // used up.
  list.push_back(embedded("a", "a.rs", std::vector<float>(384, 1.0f)));
  list.push_back(embedded("b", "a.rs", std::vector<float>(768, 1.0f)));
  EXPECT_EQ(error_of([&] { (void)store.insert_chunks(std::move(list)); }),
            "Embedding dimension mismatch: expected 384, got 768");
  EXPECT_EQ(store.stats().total_chunks, 0u);
  EXPECT_EQ(store.next_id(), 0u);
  // The length is checked before the built flag.
  EXPECT_EQ(error_of([&] { (void)store.search(std::vector<float>(3), 1); }),
            "Query embedding dimension mismatch: expected 384, got 3");
}

TEST_F(VectorStoreTest, SearchLimits) {
  auto [store, text] = open_captured(store_path(), 4);
  (void)store.insert_chunks(chunks(3));
  ::testing::internal::CaptureStdout();
  store.build_index();
  (void)::testing::internal::GetCapturedStdout();
  std::vector<float> query = {1, 0, 0, 1};
  // Zero gives an empty list, not an error. The largest size_t would wrap if a search added to the
  // limit or multiplied it.
  EXPECT_THAT(store.search(query, 0), IsEmpty());
  EXPECT_EQ(store.search(query, 10).size(), 3u);
  EXPECT_EQ(store.search(query, std::numeric_limits<std::size_t>::max()).size(), 3u);

  // A record deleted behind the store's back is left out of the hits.
  {
    // Going around delete_chunks removes the record but leaves its entry in the index, so the
    // search finds an id without a record.
    bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_write(store.environment());
    bosquet::lmdb::Dbi records = bosquet::lmdb::Dbi::open(txn, "chunks");
    // The nearest hit is the one removed, so it would head the list if it were not skipped. Three
    // hits become two.
    ChunkKey key = chunk_key(store.search(query, 1)[0].chunk_id);
    ASSERT_TRUE(txn.del(records, bosquet::Bytes(key.data(), key.size())));
    txn.commit();
  }
  EXPECT_EQ(store.search(query, 10).size(), 2u);
}

TEST_F(VectorStoreTest, DeleteCountsRemovedRecordsOnly) {
  auto [store, text] = open_captured(store_path(), 4);
  EXPECT_EQ(store.delete_chunks({}), 0u);
  (void)store.insert_chunks(chunks(5));
  ::testing::internal::CaptureStdout();
  store.build_index();
  (void)::testing::internal::GetCapturedStdout();

  // Ids that match no record change nothing, so the index stays built.
  std::vector<std::uint32_t> never_stored = {17, 99};
  EXPECT_EQ(store.delete_chunks(never_stored), 0u);
  EXPECT_TRUE(store.index_built());

  // 4 and 3 are removed, 99 was never stored, and the second 4 is already gone, which makes 2. A
  // real removal also clears the built flag.
  std::vector<std::uint32_t> ids = {4, 3, 99, 4};
  EXPECT_EQ(store.delete_chunks(ids), 2u);
  EXPECT_FALSE(store.index_built());
  bosquet::lmdb::Txn txn = store.begin_read();
  EXPECT_EQ(store.get_chunk(txn, 4), std::nullopt);
  EXPECT_EQ(store.get_chunk(txn, 2)->content, "chunk 2");
}

TEST_F(VectorStoreTest, IdsAreNeverReissuedAfterDeletingTheHighest) {
  {
    // The scope ends the first value before the folder is opened again.
    auto [store, text] = open_captured(store_path(), 4);
    (void)store.insert_chunks(chunks(5));
    std::vector<std::uint32_t> highest = {3, 4};
    EXPECT_EQ(store.delete_chunks(highest), 2u);
  }
  auto [store, text] = open_captured(store_path(), 4);
  // The highest remaining id is 2, so a counter derived from the stored records would give 3. The
  // 5 shows that the counter itself is kept.
  EXPECT_THAT(text, HasSubstr("(next_id: 5)"));
  EXPECT_THAT(store.insert_chunks(chunks(2)), ElementsAre(5, 6));
}

TEST_F(VectorStoreTest, EveryChangeOfTheChunksAdvancesTheSequenceOnce) {
  QUIET_MODE = true;
  ::testing::internal::CaptureStdout();
  {
    VectorStore store = VectorStore::open(store_path(), 4);
    EXPECT_EQ(store.change_sequence(), 0u);
    // `after` is the sequence expected once `change` has run, counted from the opening of the
    // store and not from the step before.
    struct Step {
      const char* what;
      std::function<void()> change;
      std::uint64_t after;
    };
    const std::vector<std::uint32_t> absent = {77};
    const std::vector<std::uint32_t> first = {0};
    // Mixes a stored id with an absent one. The update removes one chunk and adds two, yet moves
    // the sequence just from 2 to 3.
    const std::vector<std::uint32_t> second = {1, 77};
    // The steps share one store and must run in this order: the deletions rely on ids 0 and 1 from
    // the first insert. Calls that leave the chunks as they were, building included, keep the
    // number.
    const Step steps[] = {
        {"insert", [&] { (void)store.insert_chunks(chunks(3)); }, 1},
        {"insert nothing", [&] { (void)store.insert_chunks({}); }, 1},
        {"build", [&] { store.build_index(); }, 1},
        {"delete absent ids", [&] { (void)store.delete_chunks(absent); }, 1},
        {"delete", [&] { (void)store.delete_chunks(first); }, 2},
        {"update that removes and adds", [&] { (void)store.update_chunks(second, chunks(2, "b.rs", 5)); }, 3},
        {"update of absent ids", [&] { (void)store.update_chunks(absent, {}); }, 3},
    };
    for (const Step& step : steps) {
      step.change();
      EXPECT_EQ(store.change_sequence(), step.after) << step.what;
    }
  }
  // Kept in the store, and read by every value of the folder.
  EXPECT_EQ(VectorStore::open(store_path(), 4).change_sequence(), 3u);
  (void)::testing::internal::GetCapturedStdout();
}

// Both values are opened on the empty folder with next id 0. The second must take its ids from the
// folder when it inserts; using the number seen at opening would hand out 0 and 1 again.
TEST_F(VectorStoreTest, TwoValuesOfOneFolderNeverShareIds) {
  auto [first, a] = open_captured(store_path(), 4);
  auto [second, b] = open_captured(store_path(), 4);
  EXPECT_THAT(first.insert_chunks(chunks(2)), ElementsAre(0, 1));
  EXPECT_THAT(second.insert_chunks(chunks(2)), ElementsAre(2, 3));
}

// What identifies a hit list: ids, distances and contents, in order.
std::vector<std::tuple<std::uint32_t, float, std::string>> hit_list(const std::vector<VectorHit>& hits) {
  std::vector<std::tuple<std::uint32_t, float, std::string>> list;
  // Distances are compared bit for bit as floats, so two lists match only if both searches
  // computed the same values.
  for (const VectorHit& hit : hits) list.emplace_back(hit.chunk_id, hit.distance, hit.metadata.content);
  return list;
}

TEST_F(VectorStoreTest, KeptSnapshotAnswersLikeAFreshOneAfterEveryCommit) {
  QUIET_MODE = true;
  VectorStore store = VectorStore::open(store_path(), 4);
  VectorStore other = VectorStore::open(store_path(), 4);  // the same folder, another writer
  ::testing::internal::CaptureStdout();
  (void)store.insert_chunks(chunks(40));
  store.build_index();
  // Three directions, so that a stale snapshot has more than one chance to show in the hits.
  const std::vector<std::vector<float>> queries = {{1, 0, 0, 1}, {0, 1, 2, 1}, {-1, 0.2f, 0.5f, 1}};
  struct Step {
    const char* name;
    std::function<void()> write;
  };
  // Each step builds on the state left by those before it. They remove ids 0 to 2, 3 and 4, 5 to 7
  // and 10 to 12, so no id is removed twice and the assertion on the direct deletions can hold.
  // The two updates are searched without another build.
  const std::vector<Step> steps = {
      {"nothing written", [] {}},
      {"update by the store", [&] { (void)store.update_chunks(std::vector<std::uint32_t>{0, 1, 2}, chunks(5, "b.rs", 60)); }},
      {"update by another value",
       [&] {
         // Each value is refreshed after the other one has written: `other` before its update,
         // `store` after it.
         other.refresh();
         (void)other.update_chunks(std::vector<std::uint32_t>{3, 4}, chunks(3, "c.rs", 80));
         store.refresh();
       }},
      {"delete and build", [&] {
         (void)store.delete_chunks(std::vector<std::uint32_t>{5, 6, 7});
         // Deleting clears the built flag, and a search would be refused until the index is built
         // again.
         store.build_index();
       }},
      {"records deleted behind the store's back", [&] {
         // This commit passes through no method of the store, so the search has to notice by
         // itself that its snapshot is out of date.
         bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_write(store.environment());
         bosquet::lmdb::Dbi records = bosquet::lmdb::Dbi::open(txn, "chunks");
         for (std::uint32_t id : {10u, 11u, 12u}) {
           ChunkKey key = chunk_key(id);
           ASSERT_TRUE(txn.del(records, bosquet::Bytes(key.data(), key.size())));
         }
         txn.commit();
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const std::vector<float>& query : queries) (void)store.search(query, 10);  // the snapshot before the step
    step.write();
    // Opened after the step, this value cannot hold an older snapshot, which makes it the
    // reference.
    const VectorStore fresh = VectorStore::open(store_path(), 4);
    for (const std::vector<float>& query : queries) {
      // The steps leave 40, 42, 43, 40 and 37 records, so a limit of 100 exceeds the stored count
      // each time and compares the longest possible lists.
      for (std::size_t limit : {1u, 10u, 100u}) {
        EXPECT_EQ(hit_list(store.search(query, limit)), hit_list(fresh.search(query, limit)));
      }
    }
    // Reads of the thread that opened the snapshot still get transactions of their own.
    EXPECT_EQ(store.stats().total_chunks, fresh.stats().total_chunks);
  }
  (void)::testing::internal::GetCapturedStdout();
}

TEST_F(VectorStoreTest, ConcurrentSearchesShareOrSkipTheKeptSnapshot) {
  QUIET_MODE = true;
  VectorStore store = VectorStore::open(store_path(), 4);
  (void)store.insert_chunks(chunks(200));
  ::testing::internal::CaptureStdout();
  store.build_index();
  (void)::testing::internal::GetCapturedStdout();
  const std::vector<float> query = {1, 0.5f, 3, 1};
  // The reference comes from a separate value and is computed before the threads start.
  const auto expected = hit_list(VectorStore::open(store_path(), 4).search(query, 20));
  // Each thread writes its own element and the vector never grows meanwhile, so no lock is needed.
  // The counts are read after the joins.
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) mismatches[t] += hit_list(store.search(query, 20)) == expected ? 0 : 1;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_THAT(mismatches, ::testing::Each(0));
}

TEST_F(VectorStoreTest, BatchedInsertsCommitEachBatchOnItsOwn) {
  auto [store, text] = open_captured(store_path(), 4);
  // Five chunks go in as 2 + 2 + 1, and the ids come back as one list in input order. A batch size
  // above the list length, as in the next call, gives a single batch.
  EXPECT_THAT(insert_in_batches(store, chunks(5), 2), ElementsAre(0, 1, 2, 3, 4));
  EXPECT_THAT(insert_in_batches(store, chunks(3, "b.rs", 5), 10), ElementsAre(5, 6, 7));
  EXPECT_THAT(insert_in_batches(store, {}, 2), IsEmpty());
  // A wrong vector in the third batch: the two batches before it stay stored.
  std::vector<EmbeddedChunk> list = chunks(6, "c.rs", 8);
  // Element 4 opens the third batch, after 0-1 and 2-3. One more component makes its vector 5 long
  // instead of 4.
  list[4].embedding.push_back(0);
  EXPECT_EQ(error_of([&] { (void)insert_in_batches(store, list, 2); }),
            "Embedding dimension mismatch: expected 4, got 5");
  // 5 + 3 chunks from the calls that succeeded, plus the 4 of the two committed batches, make 12,
  // in files a.rs, b.rs and c.rs.
  EXPECT_EQ(store.chunk_count(), 12u);
  EXPECT_EQ(store.stats().total_files, 3u);
}

TEST_F(VectorStoreTest, StatsAndRecordWalk) {
  auto [store, text] = open_captured(store_path(), 4);
  // Before anything is stored, the dimensions are already those given at opening.
  StoreStats empty = store.stats();
  EXPECT_EQ(empty.total_chunks, 0u);
  EXPECT_EQ(empty.total_files, 0u);
  EXPECT_EQ(empty.dimensions, 4u);
  EXPECT_FALSE(empty.indexed);
  (void)store.insert_chunks(chunks(3, "a.rs"));
  (void)store.insert_chunks(chunks(2, "b.rs", 3));
  StoreStats stats = store.stats();
  EXPECT_EQ(stats.total_chunks, 5u);
  EXPECT_EQ(stats.total_files, 2u);

  std::vector<std::uint32_t> seen;
  bosquet::lmdb::Txn txn = store.begin_read();
  // The second insert used offset 3, so the number in each content equals the id. The walk visits
  // the records in ascending id order.
  store.for_each_chunk(txn, [&](std::uint32_t id, const ChunkMetadata& record) {
    seen.push_back(id);
    EXPECT_EQ(record.content, "chunk " + std::to_string(id));
  });
  EXPECT_THAT(seen, ElementsAre(0, 1, 2, 3, 4));
}

TEST_F(VectorStoreTest, EnvironmentIsPrivateAndSharedPerFolder) {
  auto [store, text] = open_captured(store_path(), 4);
  struct stat info {};
  ASSERT_EQ(::stat((store_path() / "data.mdb").c_str(), &info), 0);
  // The mask drops the file type bits; the data file may be read and written by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The same folder spelled another way must give the same environment object, hence the
  // comparison of addresses. LMDB must not have one environment open twice in a process.
  auto [again, text2] = open_captured(store_path() / ".." / ".vexdig.db", 4);
  EXPECT_EQ(&store.environment(), &again.environment());
}

TEST_F(VectorStoreTest, QuietModeSilencesOnlyTheOpeningLines) {
  QUIET_MODE = true;
  auto [store, text] = open_captured(store_path(), 4);
  EXPECT_EQ(text, "");
  (void)store.insert_chunks(chunks(2));
  ::testing::internal::CaptureStdout();
  store.build_index();
  // The lines of build_index appear even in quiet mode.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "🔨 Building vector index...\n✅ Index built successfully\n");
}

TEST_F(VectorStoreTest, OtherDimensionsThanTheStoredIndex) {
  {
    auto [store, text] = open_captured(store_path(), 4);
    (void)store.insert_chunks(chunks(3));
    ::testing::internal::CaptureStdout();
    store.build_index();
    (void)::testing::internal::GetCapturedStdout();
  }
  // Opening with 8 succeeds although the index was built with 4, and the store then reports 8.
  auto [store, text] = open_captured(store_path(), 8);
  EXPECT_EQ(store.stats().dimensions, 8u);
  EXPECT_TRUE(store.index_built());
  EXPECT_EQ(error_of([&] { (void)store.insert_chunks(chunks(1)); }), "Embedding dimension mismatch: expected 8, got 4");
  // Eight values pass the store's own length check and are refused by the index, so the message
  // differs from the one for the insert above.
  EXPECT_EQ(error_of([&] { (void)store.search(std::vector<float>(8, 1.0f), 2); }),
            "Invalid vector dimensions. Got 8 but expected 4");
}

// The pages listed in the free list of the last commit of `env`.
std::set<std::size_t> free_pages(const bosquet::lmdb::Env& env) {
  std::set<std::size_t> pages;
  const bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_read(env);
  // Database 0 is where LMDB keeps its free list.
  bosquet::lmdb::Cursor cursor(txn, bosquet::lmdb::Dbi{0});
  for (auto entry = cursor.first(); entry; entry = cursor.next()) {
    std::vector<std::size_t> list(entry->value.size() / sizeof(std::size_t));
    // The bytes are copied because the value need not be aligned for size_t.
    std::memcpy(list.data(), entry->value.data(), list.size() * sizeof(std::size_t));
    // The first number is a count and the page numbers follow: {3, 12, 11, 9} lists pages 12, 11
    // and 9. Anything after the counted entries is ignored.
    pages.insert(list.begin() + 1, list.begin() + 1 + static_cast<std::ptrdiff_t>(list[0]));
  }
  return pages;
}

TEST_F(VectorStoreTest, DataFileShorterThanItsLastPageOpensOnlyWhenTheMissingPagesAreFree) {
  const std::filesystem::path pristine = dir.path() / "pristine";
  std::size_t page_size = 0;
  std::size_t last_page = 0;
  std::size_t free_tail = 0;  // the first page of the run of free pages that ends the file
  {
    auto [store, text] = open_captured(pristine, 4);
    (void)store.insert_chunks(chunks(50));
    ::testing::internal::CaptureStdout();
    store.build_index();
    (void)::testing::internal::GetCapturedStdout();
    // Large records appended and then dropped leave free pages at the end of the file.
    const bosquet::lmdb::Env& env = store.environment();
    {
      bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_write(env);
      bosquet::lmdb::Dbi scratch = bosquet::lmdb::Dbi::open(txn, "scratch");
      // At 10000 bytes a value is too big for a 4096-byte page and gets pages of its own; twenty
      // of them extend the file well past the index.
      const std::vector<std::uint8_t> value(10000, 7);
      for (std::uint8_t key = 0; key < 20; ++key) txn.put(scratch, bosquet::Bytes(&key, 1), value);
      txn.commit();
    }
    {
      // The drop needs a transaction of its own: the records must first be committed to the file
      // so that this commit can put their pages on the free list.
      bosquet::lmdb::Txn txn = bosquet::lmdb::Txn::begin_write(env);
      // The last argument 1 deletes the database itself, not just its records.
      bosquet::lmdb::check(mdb_drop(txn.get(), bosquet::lmdb::Dbi::open(txn, "scratch").handle, 1));
      txn.commit();
    }
    MDB_envinfo info{};
    MDB_stat stat{};
    bosquet::lmdb::check(mdb_env_info(env.get(), &info));
    bosquet::lmdb::check(mdb_env_stat(env.get(), &stat));
    page_size = stat.ms_psize;
    // Pages are numbered from 0, so a complete file holds (last_page + 1) * page_size bytes.
    last_page = info.me_last_pgno;
    const std::set<std::size_t> free = free_pages(env);
    // Walks down from one past the last page while the page below is free. With last page 99 and
    // pages 90 to 99 free, it stops at 90, and page 89 is in use.
    free_tail = last_page + 1;
    while (free.count(free_tail - 1) > 0) --free_tail;
  }
  // Requires at least three free pages at the end, so that the cuts below are distinct sizes.
  ASSERT_LT(free_tail + 1, last_page) << "the setup left no run of free pages at the end of the file";

  struct Case {
    const char* name;
    std::size_t size;
    bool opens;
  };
  // With free_tail 90 and last_page 99 the files hold 100, 90, 90.5, 99, 89.5 and 89 pages. The
  // border between opening and failing is the end of page 89, the last one in use.
  const std::vector<Case> cases = {
      {"all pages", (last_page + 1) * page_size, true},
      {"free pages cut off", free_tail * page_size, true},
      {"cut inside the first free page", free_tail * page_size + page_size / 2, true},
      {"all but the last free page cut off", last_page * page_size, true},
      {"cut inside the last used page", free_tail * page_size - page_size / 2, false},
      {"last used page cut off", (free_tail - 1) * page_size, false},
  };
  int folder = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own copy, because the inserts below change the file and an environment is
    // shared per folder.
    const std::filesystem::path path = dir.path() / ("case" + std::to_string(folder++));
    std::filesystem::copy(pristine, path);
    std::filesystem::resize_file(path / "data.mdb", c.size);
    ::testing::internal::CaptureStdout();
    // The optional lets the store be opened inside error_of and still be used afterwards.
    std::optional<VectorStore> store;
    const std::string error = error_of([&] { store.emplace(VectorStore::open(path, 4)); });
    (void)::testing::internal::GetCapturedStdout();
    if (!c.opens) {
      // The message names the resolved path, hence canonical. It reports the full size up to the
      // last page, even though a file without the free tail would open.
      EXPECT_EQ(error, damaged_store_text(std::filesystem::canonical(path),
                                          fmt::format("data.mdb holds {} bytes, its last page ends at byte {}", c.size,
                                                      (last_page + 1) * page_size)));
      continue;
    }
    ASSERT_TRUE(store) << error;
    // Searching with the vector of chunk 7 shows that the index and records survived the cut.
    EXPECT_EQ(store->search(chunks(1, "", 7)[0].embedding, 3)[0].chunk_id, 7u);
    // New chunks make LMDB allocate pages, which may be free ones beyond the shortened end of the
    // file. 50 + 30 gives 80.
    EXPECT_THAT(store->insert_chunks(chunks(30, "b.rs", 50)), ::testing::SizeIs(30));
    EXPECT_EQ(store->stats().total_chunks, 80u);
  }
}

}  // namespace
}  // namespace vexdig::vectordb
