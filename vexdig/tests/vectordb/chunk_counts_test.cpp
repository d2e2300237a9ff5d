// The kept chunk and file counts against a count over every record: after random writes,
// for stores written before the counts existed, and for damaged counts.
#include "vectordb/chunk_counts.h"

#include <gtest/gtest.h>
#include <test_support/temp_dir.h>

#include <functional>
#include <random>
#include <set>

#include "common/error.h"
#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

namespace vexdig::vectordb {

// GoogleTest finds this by argument-dependent lookup, so it has to stay outside the unnamed
// namespace below.
void PrintTo(const ChunkCounts& counts, std::ostream* out) {
  *out << counts.chunks << " chunks in " << counts.files << " files";
}

namespace {

namespace lmdb = bosquet::lmdb;
using bosquet::Bytes;

// Passes on the text's own pointer and length, so the text must outlive the use. A temporary
// string lasts until its put or del statement ends.
Bytes as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes one chunk per path, so a repeated path gives several chunks of one file. Each embedding
// has three values, matching the 3 that the tests pass to open.
std::vector<EmbeddedChunk> chunks_of(const std::vector<std::string>& paths) {
  std::vector<EmbeddedChunk> chunks(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    chunks[i].chunk.content = "chunk " + std::to_string(i);
    chunks[i].chunk.path = paths[i];
    chunks[i].chunk.hash = std::string(64, '0');
    chunks[i].embedding = {1.0f, static_cast<float>(i), 0.5f};
  }
  return chunks;
}

std::vector<std::uint32_t> stored_ids(const VectorStore& store) {
  std::vector<std::uint32_t> ids;
  const lmdb::Txn txn = store.begin_read();
  store.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string&) { ids.push_back(id); });
  return ids;
}

struct Observed {
  std::optional<ChunkCounts> kept;
  ChunkCounts scanned;
};

// Flags 0 do not ask LMDB to create anything, so the three databases must exist already. LMDB
// keeps a newly opened handle private to its transaction until that commits, hence a fresh lookup
// for each one.
CountDatabases databases(lmdb::Txn& txn) {
  return {lmdb::Dbi::open(txn, "chunks", 0), lmdb::Dbi::open(txn, "ids", 0), lmdb::Dbi::open(txn, "paths", 0)};
}

std::optional<ChunkCounts> kept_of(const VectorStore& store) {
  lmdb::Txn txn = store.begin_read();
  return kept_counts(txn, databases(txn));
}

// Reads the kept counts and scans the records in one transaction, so both describe the same
// snapshot. The set folds repeated paths: a.rs, a.rs, b.rs gives 3 chunks in 2 files.
Observed observe(const VectorStore& store) {
  Observed seen;
  lmdb::Txn txn = store.begin_read();
  seen.kept = kept_counts(txn, databases(txn));
  std::set<std::string> paths;
  store.for_each_chunk(txn, [&](std::uint32_t, const ChunkMetadata& record) {
    paths.insert(record.path);
    ++seen.scanned.chunks;
  });
  seen.scanned.files = paths.size();
  return seen;
}

void expect_kept_right(const VectorStore& store) {
  const Observed seen = observe(store);
  // On failure this leaves only the helper, before the empty optional is dereferenced; the calling
  // test goes on.
  ASSERT_TRUE(seen.kept.has_value()) << "no kept counts";
  EXPECT_EQ(*seen.kept, seen.scanned);
  const StoreStats stats = store.stats();
  EXPECT_EQ((ChunkCounts{stats.total_chunks, stats.total_files}), seen.scanned);
}

// Changes the store's raw databases in one committed transaction.
void tamper(const VectorStore& store, const std::function<void(lmdb::Txn&, const CountDatabases&)>& change) {
  // Writing through the environment goes around the store's own write methods, so nothing adjusts
  // the counts to the change.
  lmdb::Txn txn = lmdb::Txn::begin_write(store.environment());
  change(txn, databases(txn));
  txn.commit();
}

void put_text(lmdb::Txn& txn, lmdb::Dbi db, std::string_view key, std::string_view value) {
  txn.put(db, as_bytes(key), as_bytes(value));
}

class ChunkCountsTest : public ::testing::Test {
 protected:
  void SetUp() override { QUIET_MODE = true; }
  void TearDown() override { QUIET_MODE = false; }
  std::filesystem::path store_path() const { return dir_.path() / ".vexdig.db"; }
  test_support::TempDir dir_;
};

TEST_F(ChunkCountsTest, RandomInsertsDeletesAndReplacementsKeepTheCountsOfAScan) {
  std::optional<VectorStore> store = VectorStore::open(store_path(), 3);
  expect_kept_right(*store);
  std::mt19937 random(61);
  // Ten file names for up to twelve chunks make paths repeat within and between batches, so a
  // deletion may or may not take a file's last chunk. Sizes start at 0 to cover empty batches.
  std::uniform_int_distribution<int> file(0, 9);
  std::uniform_int_distribution<int> size(0, 12);
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    std::vector<std::string> paths(static_cast<std::size_t>(size(random)));
    for (std::string& path : paths) path = "/p/file" + std::to_string(file(random)) + ".rs";
    std::vector<std::uint32_t> ids = stored_ids(*store);
    std::shuffle(ids.begin(), ids.end(), random);
    // The min keeps resize from growing the list, which would pad it with id 0.
    ids.resize(std::min<std::size_t>(ids.size(), static_cast<std::size_t>(size(random))));
    // Step 3 inserts and ignores the ids, but step 10 deletes and step 17 replaces, so both uses
    // of ids meet an unknown one.
    if (step % 7 == 3) ids.push_back(store->next_id() + 5);  // never stored
    switch (step % 3) {
      case 0:
        (void)store->insert_chunks(chunks_of(paths));
        break;
      case 1:
        (void)store->delete_chunks(ids);
        break;
      default:
        (void)store->update_chunks(ids, chunks_of(paths));
    }
    // After steps 24, 49, 74 and 99 the counts have to come back from disk. The old store is
    // closed first, as LMDB forbids opening one environment twice in a process.
    if (step % 25 == 24) {
      store.reset();
      store = VectorStore::open(store_path(), 3);
    }
    expect_kept_right(*store);
  }
}

TEST_F(ChunkCountsTest, AStoreWithoutCountsIsCountedOnceWhenOpened) {
  {
    VectorStore store = VectorStore::open(store_path(), 3);
    (void)store.insert_chunks(chunks_of({"/p/a.rs", "/p/a.rs", "/p/b.rs"}));
    // Removes the totals and empties the per-path counts. The final 0 of mdb_drop keeps the
    // emptied database itself, so it can still be opened by name.
    tamper(store, [](lmdb::Txn& txn, const CountDatabases& dbs) {
      (void)txn.del(dbs.ids, as_bytes(counts_internal::kCountsKey));
      bosquet::lmdb::check(mdb_drop(txn.get(), dbs.paths.handle, 0));
    });
    EXPECT_FALSE(kept_of(store).has_value());
    EXPECT_EQ(store.stats().total_files, 2u);  // by a scan meanwhile
  }
  VectorStore store = VectorStore::open(store_path(), 3);
  expect_kept_right(store);
  EXPECT_EQ(kept_of(store), (ChunkCounts{3, 2}));
}

TEST_F(ChunkCountsTest, DamagedCountsAreNeverTrustedAndCountedAgainByTheNextWrite) {
  using Damage = std::function<void(lmdb::Txn&, const CountDatabases&)>;
  const auto counts_record = [](std::string value) {
    // The inner lambda owns a copy of the value because the damage runs after the temporaries of
    // the table below are gone.
    return [value](lmdb::Txn& txn, const CountDatabases& dbs) {
      put_text(txn, dbs.ids, counts_internal::kCountsKey, value);
    };
  };
  // Writes the highest byte first: 4 becomes seven zero bytes and then 4.
  const auto u64 = [](std::uint64_t n) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(n >> (8 * (7 - i)));
    return bytes;
  };
  // The right record for this store is version byte 1, then 4 chunks and 2 files, 17 bytes in all.
  // A total of 40 is well formed, so only the stored chunks can disprove it. The last two cases
  // leave the record alone and damage one path's count.
  const struct {
    const char* name;
    Damage damage;
  } cases[] = {
      {"empty record", counts_record("")},
      {"short record", counts_record(std::string("\x01", 1) + u64(4))},
      {"long record", counts_record(std::string("\x01", 1) + u64(4) + u64(2) + "x")},
      {"unknown version", counts_record(std::string("\x07", 1) + u64(4) + u64(2))},
      {"more files than chunks", counts_record(std::string("\x01", 1) + u64(4) + u64(9))},
      {"no files for its chunks", counts_record(std::string("\x01", 1) + u64(4) + u64(0))},
      {"a chunk total that disagrees", counts_record(std::string("\x01", 1) + u64(40) + u64(2))},
      {"a path count of the wrong size",
       [](lmdb::Txn& txn, const CountDatabases& dbs) {
         put_text(txn, dbs.paths, counts_internal::path_key("/p/a.rs"), "xyz");
       }},
      {"a missing path count",
       [](lmdb::Txn& txn, const CountDatabases& dbs) {
         (void)txn.del(dbs.paths, as_bytes(counts_internal::path_key("/p/a.rs")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(store_path());
    VectorStore store = VectorStore::open(store_path(), 3);
    (void)store.insert_chunks(chunks_of({"/p/a.rs", "/p/a.rs", "/p/a.rs", "/p/b.rs"}));
    tamper(store, c.damage);
    const StoreStats stats = store.stats();
    EXPECT_EQ(stats.total_files, 2u);
    EXPECT_EQ(stats.total_chunks, 4u);
    // Deleting two chunks of a.rs meets the damage wherever it is.
    (void)store.delete_chunks(std::vector<std::uint32_t>{0, 1});
    (void)store.insert_chunks(chunks_of({"/p/c.rs"}));
    // One chunk each of a.rs, b.rs and c.rs is left: 3 chunks in 3 files.
    expect_kept_right(store);
  }
}

TEST_F(ChunkCountsTest, AnUndecodableRecordLeavesTheCountsToTheScanUntilItIsDeleted) {
  VectorStore store = VectorStore::open(store_path(), 3);
  (void)store.insert_chunks(chunks_of({"/p/a.rs", "/p/b.rs"}));
  tamper(store, [](lmdb::Txn& txn, const CountDatabases& dbs) {
    const ChunkKey key = chunk_key(1);
    // Chunk 1 belongs to b.rs. Three bytes cannot hold even the 8-byte length that starts a
    // record, so decoding fails.
    txn.put(dbs.chunks, Bytes(key.data(), key.size()), as_bytes(std::string("\xff\xff\xff", 3)));
    (void)txn.del(dbs.ids, as_bytes(counts_internal::kCountsKey));
  });
  // Counting again at the next write meets the damaged record: the counts stay absent and
  // the statistics fail with the decoding error, as they do without kept counts.
  (void)store.insert_chunks(chunks_of({"/p/c.rs"}));
  EXPECT_FALSE(kept_of(store).has_value());
  EXPECT_THROW((void)store.stats(), Error);
  (void)store.delete_chunks(std::vector<std::uint32_t>{1});
  // The only unreadable record is gone, so counting succeeds again: a.rs and c.rs remain.
  expect_kept_right(store);
  EXPECT_EQ(store.stats().total_files, 2u);
}

}  // namespace
}  // namespace vexdig::vectordb
