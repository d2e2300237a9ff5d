#include "kerrix/indexer/index_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "kerrix/named_thread.h"
#include "log_capture.h"
#include "test_support/run_command.h"
#include "writer_test_support.h"
#include "test_paths.h"

namespace kerrix {
namespace {

using testing::chunk;
using testing::ChunkIdQuery;
using testing::error_of;
using testing::eventually;
using testing::WriterIndex;

constexpr std::string_view kLockText =
    "Failed to acquire index lock. If you are using a regular directory, this means there is already an `IndexWriter` "
    "working on this `Directory`, in this process or in a different process.";
constexpr std::string_view kKilledAddText =
    "An index writer was killed. A worker thread encountered an error (io::Error most likely) or panicked.";
constexpr std::string_view kKilledText =
    "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance.";

std::set<std::string> worker_names() {
  std::set<std::string> names;
  for (std::string& name : running_thread_names()) {
    if (name.starts_with("thrd-kerrix-index")) names.insert(std::move(name));
  }
  return names;
}

std::set<std::string> numbered(std::initializer_list<int> numbers) {
  std::set<std::string> names;
  for (const int n : numbers) names.insert("thrd-kerrix-index" + std::to_string(n));
  return names;
}

TEST(IndexWriterTest, ThreadsAndBudgetsFollowTheProcessorCount) {
  struct Case {
    long processors;
    size_t threads;
    uint64_t budget;
  };
  for (const Case& c :
       {Case{1, 1, 50'000'000}, Case{2, 2, 25'000'000}, Case{8, 3, 16'666'666}, Case{-1, 1, 50'000'000}}) {
    SCOPED_TRACE(c.processors);
    WriterIndex fixture;
    IndexWriter writer(fixture.index, 50'000'000, c.processors);
    EXPECT_EQ(writer.num_threads(), c.threads);
    EXPECT_EQ(writer.memory_budget_per_thread(), c.budget);
    EXPECT_TRUE(eventually([&] { return worker_names().size() == c.threads; }));
  }
}

TEST(IndexWriterTest, WorkersAreNumberedOnAcrossCommits) {
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 50'000'000, 8);
  EXPECT_TRUE(eventually([] { return worker_names() == numbered({0, 1, 2}); }));
  writer.commit();
  EXPECT_TRUE(eventually([] { return worker_names() == numbered({3, 4, 5}); }));
}

TEST(IndexWriterTest, EveryAddedDocumentIsCommittedWithAnyThreadCount) {
  for (const long processors : {1L, 2L, 3L}) {
    SCOPED_TRACE(processors);
    WriterIndex fixture;
    IndexWriter writer(fixture.index, 50'000'000, processors);
    for (uint64_t id = 0; id < 5'000; ++id) writer.add_document(chunk(id));
    const Opstamp opstamp = writer.commit();
    EXPECT_EQ(fixture.meta_doc_sum(), 5'000u);
    EXPECT_GE(opstamp, 5'000u);
    EXPECT_EQ(fixture.meta_json()["opstamp"].get<Opstamp>(), opstamp);
    EXPECT_EQ(fixture.committed_ids().size(), 5'000u);
  }
}

// A fresh segment writer already holds more than 1,000,000 bytes less than this budget,
// so every batch ends its segment.
TEST(IndexWriterTest, ASegmentEndsWhenItsBudgetIsUsed) {
  testing_support::take_log_records();
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 2'000'000, 1);
  for (uint64_t id = 0; id < 20; ++id) writer.add_document(chunk(id));
  writer.commit();
  ASSERT_TRUE(writer.wait_merging_threads(testing::in_seconds(60)));
  EXPECT_EQ(fixture.committed_ids(), testing::id_range(0, 20));
  size_t flushes = 0;
  for (const std::string& record : testing_support::take_log_records()) {
    flushes +=
        record == "INFO kerrix::indexer::index_writer: Buffer limit reached, flushing segment with maxdoc=1." ? 1 : 0;
  }
  EXPECT_EQ(flushes, 20u);
}

TEST(IndexWriterTest, ASecondWriterFailsWithTheLockTextWhileTheFirstLives) {
  WriterIndex fixture;
  {
    IndexWriter writer(fixture.index, 50'000'000, 1);
    const KerrixError error = error_of([&] { IndexWriter second(fixture.index, 50'000'000, 1); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::LockFailure);
    ASSERT_NE(error.lock_failure_payload(), nullptr);
    EXPECT_EQ(error.lock_failure_payload()->text, std::string(kLockText));

    const auto other = test_support::run_command({KERRIX_WRITER_TOOL, "lock", fixture.dir.path().string()});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find(kLockText), std::string::npos) << other.err;
    const auto flock =
        test_support::run_command({"flock", "-n", (fixture.dir.path() / ".kerrix-writer.lock").string(), "true"});
    EXPECT_NE(flock.status, 0);
  }
  const auto after = test_support::run_command({KERRIX_WRITER_TOOL, "lock", fixture.dir.path().string()});
  EXPECT_EQ(after.status, 0) << after.err;
}

TEST(IndexWriterTest, ACommitWithoutDocumentsRestartsTheWorkersAndTakesAnOpstamp) {
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 50'000'000, 2);
  const Opstamp first = writer.commit();
  const Opstamp second = writer.commit();
  EXPECT_GT(second, first);
  EXPECT_TRUE(eventually([] { return worker_names() == numbered({4, 5}); }));
  EXPECT_EQ(fixture.meta_json()["opstamp"].get<Opstamp>(), second);
  EXPECT_TRUE(fixture.meta_json()["segments"].empty());
}

// The add job's look for merges takes a stamp before the commit takes its own.
TEST(IndexWriterTest, TheCommitAfterOneDocumentTakesTheStampAfterTheMergeLook) {
  WriterIndex fixture;
  IndexMeta meta = fixture.index.load_metas();
  meta.opstamp = 7;
  save_metas(meta, fixture.index.directory());
  IndexWriter writer(fixture.index, 50'000'000, 1);
  EXPECT_EQ(writer.add_document(chunk(1)), 7u);
  EXPECT_EQ(writer.commit(), 9u);
  EXPECT_EQ(fixture.meta_json()["opstamp"].get<Opstamp>(), 9u);
}

TEST(IndexWriterTest, ABadDocumentKillsTheWriterForGood) {
  WriterIndex fixture;
  const std::string before = fixture.dir.read("meta.json");
  IndexWriter writer(fixture.index, 50'000'000, 1);
  OwnedDocument bad;
  bad.add_text(testing::kChunkId, "not a number");
  writer.add_document(bad);
  std::optional<KerrixError> add_error;
  for (uint64_t id = 0; id < 200'000 && !add_error; ++id) {
    try {
      writer.add_document(chunk(id));
    } catch (const KerrixError& error) {
      add_error = error;
    }
  }
  ASSERT_TRUE(add_error.has_value());
  EXPECT_EQ(add_error->kind(), KerrixError::Kind::ErrorInThread);
  EXPECT_EQ(*add_error->text(), kKilledAddText);

  const KerrixError commit_error = error_of([&] { writer.commit(); });
  EXPECT_EQ(commit_error.kind(), KerrixError::Kind::SchemaError);
  EXPECT_EQ(*commit_error.text(), "Expected a U64 for field \"chunk_id\"");

  const KerrixError later_add = error_of([&] { writer.add_document(chunk(1)); });
  EXPECT_EQ(*later_add.text(), kKilledAddText);
  const KerrixError later_commit = error_of([&] { writer.commit(); });
  EXPECT_EQ(later_commit.kind(), KerrixError::Kind::ErrorInThread);
  EXPECT_EQ(*later_commit.text(), kKilledText);
  EXPECT_EQ(fixture.dir.read("meta.json"), before);
}

TEST(IndexWriterTest, DroppingWithQueuedDocumentsLeavesMetaJsonAsItWas) {
  WriterIndex fixture;
  const std::filesystem::path meta = fixture.dir.path() / "meta.json";
  const std::filesystem::path copy =
      fixture.dir.path().parent_path() / (fixture.dir.path().filename().string() + ".meta");
  std::filesystem::copy_file(meta, copy);
  {
    IndexWriter writer(fixture.index, 50'000'000, 3);
    for (uint64_t id = 0; id < 5'000; ++id) writer.add_document(chunk(id));
  }
  const auto cmp = test_support::run_command({"cmp", meta.string(), copy.string()});
  std::filesystem::remove(copy);
  EXPECT_EQ(cmp.status, 0) << cmp.out;
  EXPECT_TRUE(worker_names().empty());

  // The next writer's commit removes the files the dropped segments left.
  IndexWriter next(fixture.index, 50'000'000, 1);
  next.commit();
  EXPECT_EQ(fixture.folder_files(),
            (std::set<std::string>{"meta.json", ".managed.json", ".kerrix-writer.lock", ".kerrix-meta.lock"}));
}

TEST(IndexWriterTest, DeleteQueryRemovesTheMatchingDocumentsAddedBeforeIt) {
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 50'000'000, 2);
  for (uint64_t id = 0; id < 10; ++id) writer.add_document(chunk(id));
  writer.delete_query(ChunkIdQuery({2, 5, 20}));
  writer.add_document(chunk(20));  // stamped after the delete: stays
  writer.commit();
  EXPECT_EQ(fixture.committed_ids(), (std::set<uint64_t>{0, 1, 3, 4, 6, 7, 8, 9, 20}));

  // A delete of committed documents writes their delete files at the next commit.
  writer.delete_query(ChunkIdQuery({0, 9}));
  writer.commit();
  EXPECT_EQ(fixture.committed_ids(), (std::set<uint64_t>{1, 3, 4, 6, 7, 8, 20}));
  const Index opened = Index::open_in_dir(fixture.dir.path());
  const IndexReader reader = IndexReaderBuilder(opened).reload_policy(ReloadPolicy::Manual).try_into();
  EXPECT_EQ(reader.searcher().num_docs(), 7u);
  EXPECT_EQ(ChunkIdQuery({0, 1, 2, 9, 20}).count(reader.searcher()), 2u);
}

TEST(IndexWriterTest, ThePayloadOfACommitIsWrittenToMetaJson) {
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 50'000'000, 1);
  writer.add_document(chunk(1));
  PreparedCommit prepared = writer.prepare_commit();
  prepared.set_payload("batch 1");
  const Opstamp opstamp = prepared.opstamp();
  EXPECT_EQ(std::move(prepared).commit(), opstamp);
  EXPECT_EQ(fixture.meta_json()["payload"], "batch 1");
  EXPECT_EQ(fixture.meta_json()["opstamp"].get<Opstamp>(), opstamp);
}

}  // namespace
}  // namespace kerrix
