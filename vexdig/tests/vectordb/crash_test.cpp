// Kills a writer process in the middle of its writes, again and again, and checks that
// the store always reopens with whole batches only and with counts that match its records.
#include <bosquet/key.h>
#include <bosquet/prefix_scan.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <test_support/temp_dir.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"
#include "test_paths.h"

extern char** environ;

namespace vexdig::vectordb {
namespace {

constexpr std::size_t kBatch = 300;  // as in crash_writer.cpp

// Runs the crash writer on `store_path` (with `mode` unless empty) and kills it after `delay`.
void kill_writer_after(const std::string& store_path, std::string mode, std::chrono::milliseconds delay) {
  std::string program = CRASH_WRITER;
  std::vector<char*> argv = {program.data(), const_cast<char*>(store_path.c_str())};
  if (!mode.empty()) argv.push_back(mode.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;  // the index build lines of every replacement
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  ASSERT_EQ(spawned, 0);
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with status " << status;
}

// The kept counts must be present and equal to a count over every record.
void expect_kept_counts_right(const VectorStore& store) {
  std::optional<bosquet::lmdb::Txn> read(store.begin_read());
  bosquet::lmdb::Txn& txn = *read;
  const CountDatabases dbs{bosquet::lmdb::Dbi::open(txn, "chunks", 0), bosquet::lmdb::Dbi::open(txn, "ids", 0),
                           bosquet::lmdb::Dbi::open(txn, "paths", 0)};
  std::set<std::string> paths;
  std::uint64_t chunks = 0;
  store.for_each_chunk(txn, [&](std::uint32_t, const ChunkMetadata& record) {
    paths.insert(record.path);
    ++chunks;
  });
  const std::optional<ChunkCounts> kept = kept_counts(txn, dbs);
  ASSERT_TRUE(kept.has_value()) << "no kept counts";
  EXPECT_EQ(*kept, (ChunkCounts{chunks, paths.size()}));
  read.reset();  // one read transaction per thread
  const StoreStats stats = store.stats();
  EXPECT_EQ(stats.total_chunks, chunks);
  EXPECT_EQ(stats.total_files, paths.size());
}

TEST(VectorStoreCrash, KilledInsertLeavesWholeBatchesOnly) {
  test_support::TempDir dir;
  const std::string store_path = (dir.path() / ".vexdig.db").string();
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> delay_ms(30, 200);
  std::size_t last_total = 0;
  std::chrono::milliseconds later{0};  // as below: longer lives until a batch is committed
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    kill_writer_after(store_path, "", std::chrono::milliseconds(delay_ms(gen)) + later);

    QUIET_MODE = true;
    VectorStore store = VectorStore::open(store_path, 16);
    QUIET_MODE = false;
    StoreStats stats = store.stats();
    EXPECT_EQ(stats.total_chunks % kBatch, 0u);
    EXPECT_GE(stats.total_chunks, last_total);
    last_total = stats.total_chunks;
    EXPECT_EQ(store.next_id(), stats.total_chunks);
    expect_kept_counts_right(store);

    bosquet::lmdb::Txn txn = store.begin_read();
    bosquet::lmdb::Dbi vectors = bosquet::lmdb::Dbi::open(txn, "vectors", 0);
    EXPECT_EQ(bosquet::ids_with_prefix(txn, vectors, 0, bosquet::NodeMode::Item).size(), stats.total_chunks);
    std::size_t expected_id = 0;
    store.for_each_chunk(txn, [&](std::uint32_t id, const ChunkMetadata& record) {
      EXPECT_EQ(id, expected_id++);
      EXPECT_EQ(record.content.substr(record.content.find('/') + 1), std::to_string(id % kBatch));
    });
    if (last_total == 0) later = std::min(later * 2 + std::chrono::milliseconds(250), std::chrono::milliseconds(8000));
  }
  EXPECT_GT(last_total, 0u);
}

TEST(VectorStoreCrash, KilledInsertsDeletesAndReplacementsKeepTheCountsRight) {
  test_support::TempDir dir;
  const std::string store_path = (dir.path() / ".vexdig.db").string();
  std::mt19937 gen(11);
  std::uniform_int_distribution<int> delay_ms(20, 250);
  std::size_t stored = 0;
  // While no round has got as far as a commit (a slow start on a loaded machine), later writers
  // live longer, up to 8 s more.
  std::chrono::milliseconds later{0};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    kill_writer_after(store_path, "mixed", std::chrono::milliseconds(delay_ms(gen)) + later);
    QUIET_MODE = true;
    const VectorStore store = VectorStore::open(store_path, 16);
    QUIET_MODE = false;
    expect_kept_counts_right(store);
    stored += store.chunk_count();
    if (stored == 0) later = std::min(later * 2 + std::chrono::milliseconds(250), std::chrono::milliseconds(8000));
  }
  EXPECT_GT(stored, 0u);
}

}  // namespace
}  // namespace vexdig::vectordb
