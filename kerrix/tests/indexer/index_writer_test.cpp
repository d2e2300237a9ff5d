#include "kerrix/indexer/index_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "kerrix/indexer/segment_writer.h"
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

// A document of `words` distinct words, none shared with another document.
OwnedDocument large_chunk(uint64_t id, size_t words) {
  OwnedDocument document = chunk(id);
  std::string content;
  for (size_t w = 0; w < words; ++w) content += fmt::format("d{}w{} ", id, w);
  document.add_text(testing::kContent, content);
  return document;
}

TEST(IndexWriterTest, AnEmptySegmentWriterLeavesRoomWithinTheMinimumBudget) {
  WriterIndex fixture;
  const SegmentWriter writer = SegmentWriter::for_segment(MIN_MEMORY_BUDGET_PER_THREAD, fixture.index.new_segment());
  // The flush margin and at least 1 MB for documents.
  const SegmentWriterMemory memory = writer.memory();
  EXPECT_LE(memory.reserved() + 1'000'000 + 1'000'000, MIN_MEMORY_BUDGET_PER_THREAD) << memory.reserved();
  // Its arena pages are reserved, not written: of them, the writer has written its term table.
  EXPECT_GE(memory.used, 8 * memory.term_table_slots);
  EXPECT_LE(memory.used, 8 * memory.term_table_slots + 100'000) << memory.used;
  EXPECT_GE(memory.reserved() - memory.used, 9 * (uint64_t{1} << 20));
}

// A document of `words` words drawn in turn from 500, so that the term table stays as made
// and the documents fill the arenas.
OwnedDocument repetitive_chunk(uint64_t id, size_t words) {
  OwnedDocument document = chunk(id);
  std::string content;
  for (size_t w = 0; w < words; ++w) content += fmt::format("v{} ", (id * 7 + w * 13) % 500);
  document.add_text(testing::kContent, content);
  return document;
}

// The flush decision reads what a segment has written: at a third of the store's 50 MB a
// segment holds what fits beside its term table, not only the 1.4 MB left beside its
// reserved pages.
TEST(IndexWriterTest, ASegmentTakesTheBudgetBeyondWhatItsWriterHasWritten) {
  constexpr uint64_t kBudget = 16'666'666;
  constexpr uint64_t kFlushAt = kBudget - 1'000'000;
  WriterIndex fixture;
  // The documents a writer takes until what it has written, and what it has reserved,
  // reaches the flush point.
  uint64_t until_used = 0;
  uint64_t until_reserved = 0;
  {
    SegmentWriter probe = SegmentWriter::for_segment(kBudget, fixture.index.new_segment());
    for (uint64_t id = 0; probe.memory().used < kFlushAt && id < 100'000; ++id) {
      probe.add_document({id, repetitive_chunk(id, 4'000)});
      if (until_reserved == 0 && probe.memory().reserved() >= kFlushAt) until_reserved = id + 1;
      until_used = id + 1;
    }
  }
  EXPECT_GT(until_used, 3 * until_reserved) << until_used << " documents against " << until_reserved;
  testing_support::take_log_records();
  IndexWriter writer(fixture.index, kBudget, 1);
  const uint64_t documents = 2 * until_used + until_used / 2;
  for (uint64_t id = 0; id < documents; ++id) writer.add_document(repetitive_chunk(id, 4'000));
  writer.commit();
  ASSERT_TRUE(writer.wait_merging_threads(testing::in_seconds(120)));
  EXPECT_EQ(fixture.committed_ids(), testing::id_range(0, documents));
  const std::regex flush(R"(INFO kerrix::indexer::index_writer: Buffer limit reached, flushing segment with maxdoc=(\d+)\.)");
  std::vector<uint64_t> max_docs;
  for (const std::string& record : testing_support::take_log_records()) {
    if (std::smatch match; std::regex_match(record, match, flush)) max_docs.push_back(std::stoull(match[1]));
  }
  EXPECT_EQ(max_docs.size(), 2u);
  for (const uint64_t max_doc : max_docs) EXPECT_NEAR(max_doc, until_used, until_used / 50);
}

TEST(IndexWriterTest, TheBudgetIsSharedIn64BitsAndRefusedBelowTheMinimum) {
  struct Case {
    uint64_t budget;
    long processors;
    std::optional<uint64_t> per_thread;  // nothing: refused
  };
  const uint64_t minimum = MIN_MEMORY_BUDGET_PER_THREAD;
  for (const Case& c : {Case{50'000'000, 3, 16'666'666}, Case{(uint64_t{4} << 30) + 1'000, 1, 4'294'968'296},
                        Case{5'000'000'000, 3, 1'666'666'666}, Case{minimum, 1, minimum}, Case{3 * minimum, 3, minimum},
                        Case{minimum - 1, 1, std::nullopt}, Case{3 * minimum - 1, 3, std::nullopt},
                        Case{2'000'000, 1, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.budget) + " over " + std::to_string(c.processors));
    WriterIndex fixture;
    if (c.per_thread) {
      IndexWriter writer(fixture.index, c.budget, c.processors);
      EXPECT_EQ(writer.memory_budget_per_thread(), *c.per_thread);
      continue;
    }
    const KerrixError error = error_of([&] { IndexWriter writer(fixture.index, c.budget, c.processors); });
    EXPECT_EQ(error.kind(), KerrixError::Kind::InvalidArgument);
    ASSERT_NE(error.text(), nullptr);
    EXPECT_EQ(*error.text(), fmt::format("per thread memory budget (={}) is below the minimum of 16000000 bytes. Raise the "
                                         "memory budget or lower the number of threads.",
                                         c.budget / indexing_thread_count(c.processors)));
    // Nothing was taken: the next writer gets the lock.
    IndexWriter next(fixture.index, 50'000'000, 1);
  }
}

TEST(IndexWriterTest, ABudgetBeyondFourGibibytesIndexesAndCommits) {
  WriterIndex fixture;
  IndexWriter writer(fixture.index, (uint64_t{4} << 30) + 1'000, 1);
  for (uint64_t id = 0; id < 2'000; ++id) writer.add_document(chunk(id));
  writer.commit();
  EXPECT_EQ(fixture.committed_ids(), testing::id_range(0, 2'000));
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
