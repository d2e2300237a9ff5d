// Kills a writer process in the middle of its inserts, again and again, and checks that
// the store always reopens with whole batches only.
#include <bosquet/key.h>
#include <bosquet/prefix_scan.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <test_support/temp_dir.h>

#include <chrono>
#include <random>
#include <thread>

#include "common/quiet_mode.h"
#include "vectordb/vector_store.h"

extern char** environ;

namespace vexdig::vectordb {
namespace {

constexpr std::size_t kBatch = 300;  // as in crash_writer.cpp

TEST(VectorStoreCrash, KilledInsertLeavesWholeBatchesOnly) {
  test_support::TempDir dir;
  const std::string store_path = (dir.path() / ".vexdig.db").string();
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> delay_ms(30, 200);
  std::size_t last_total = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    std::string program = CRASH_WRITER;
    char* argv[] = {program.data(), const_cast<char*>(store_path.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(gen)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own with status " << status;

    QUIET_MODE = true;
    VectorStore store = VectorStore::open(store_path, 16);
    QUIET_MODE = false;
    StoreStats stats = store.stats();
    EXPECT_EQ(stats.total_chunks % kBatch, 0u);
    EXPECT_GE(stats.total_chunks, last_total);
    last_total = stats.total_chunks;
    EXPECT_EQ(store.next_id(), stats.total_chunks);

    bosquet::lmdb::Txn txn = store.begin_read();
    bosquet::lmdb::Dbi vectors = bosquet::lmdb::Dbi::open(txn, "vectors", 0);
    EXPECT_EQ(bosquet::ids_with_prefix(txn, vectors, 0, bosquet::NodeMode::Item).size(), stats.total_chunks);
    std::size_t expected_id = 0;
    store.for_each_chunk(txn, [&](std::uint32_t id, const ChunkMetadata& record) {
      EXPECT_EQ(id, expected_id++);
      EXPECT_EQ(record.content.substr(record.content.find('/') + 1), std::to_string(id % kBatch));
    });
  }
  EXPECT_GT(last_total, 0u);
}

}  // namespace
}  // namespace vexdig::vectordb
