/*
 * Checks when an IndexReader takes up a new searcher and when it keeps the one it has. The tests
 * write segments and commit them into the index metadata, then either call reload or poll until
 * the background watcher has reacted. Generation ids show which reload produced a searcher,
 * including the ids that failed reloads used up. A searcher is a snapshot, so one taken earlier
 * goes on answering from its own segments.
 */
#include "kerrix/reader/index_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "kerrix/query/all_query.h"
#include "log_capture.h"
#include "searcher_test_support.h"

namespace kerrix {
namespace {

using testing::CommittedIndex;
using testing::eventually;
using testing_support::take_log_records;

TEST(IndexReaderTest, ManualReloadShowsACommitOnlyAfterReload) {
  CommittedIndex fixture;
  fixture.commit({fixture.add_segment(3)}, 1);
  const IndexReader reader = fixture.manual_reader();
  const Searcher before = reader.searcher();
  EXPECT_EQ(before.num_docs(), 3u);

  // The commit lists only the new segment and so replaces the first one: after the reload the
  // count is 4, not 7.
  fixture.commit({fixture.add_segment(4, 10)}, 2);
  EXPECT_EQ(reader.searcher().num_docs(), 3u);
  reader.reload();
  const Searcher after = reader.searcher();
  EXPECT_EQ(after.num_docs(), 4u);
  EXPECT_EQ(after.generation().generation_id, before.generation().generation_id + 1);
  // The old snapshot still reads its own documents.
  EXPECT_EQ(before.num_docs(), 3u);
  EXPECT_EQ(AllQuery().count(before), 3u);
  // The stored number is the segment's first number plus the position, here 0 + 2.
  EXPECT_EQ(before.doc({0, 2}).first(testing::kNumber)->as_u64(), std::optional<uint64_t>(2));
}

TEST(IndexReaderTest, BuilderDefaultsReloadOnCommit) {
  CommittedIndex fixture;
  const IndexReader reader = fixture.index.reader();
  // The watcher's first pass always broadcasts: one reload without any commit.
  EXPECT_TRUE(eventually([&] { return reader.searcher().generation().generation_id == 1; }));

  // A commit written as another process would: a separate index over the same folder.
  const Index other = Index::open_in_dir(fixture.dir.path());
  // The segment's files are written before the metadata that lists them is saved, since the
  // watcher may reload as soon as the metadata changes.
  const Segment segment = testing::write_segment(other, testing::numbered_documents(6)).segment;
  IndexMeta meta = other.load_metas();
  meta.segments = {segment.meta()};
  meta.opstamp = 6;
  save_metas(meta, other.directory());
  EXPECT_TRUE(eventually([&] { return reader.searcher().num_docs() == 6; }));
}

TEST(IndexReaderTest, FailedReloadKeepsTheCurrentSearcher) {
  CommittedIndex fixture;
  const Segment kept = fixture.add_segment(2);
  fixture.commit({kept}, 1);
  const IndexReader reader = fixture.index.reader();
  // Waiting for the watcher's first reload settles the generation at 1, so the later check for 1
  // can tell whether the failed reload changed anything.
  ASSERT_TRUE(eventually([&] { return reader.searcher().generation().generation_id == 1; }));
  // Dropping earlier records here keeps them out of the single error expected below.
  take_log_records();

  const Segment broken = fixture.add_segment(5);
  // The file must be gone before the commit; otherwise the watcher could open the segment while it
  // is still complete.
  std::filesystem::remove(fixture.dir.path() / broken.meta().relative_path(SegmentComponent::Terms));
  fixture.commit({kept, broken}, 2);
  const std::string prefix = "ERROR kerrix::reader: Error while loading searcher after commit was detected. ";
  std::vector<std::string> logged;
  ASSERT_TRUE(eventually([&] {
    for (std::string& record : take_log_records()) {
      // Other records may arrive in between, so only errors of the reader are kept, gathered over
      // as many polls as it takes.
      if (record.starts_with("ERROR kerrix::reader:")) logged.push_back(std::move(record));
    }
    return !logged.empty();
  }));
  ASSERT_EQ(logged.size(), 1u) << logged.at(0);
  EXPECT_EQ(logged[0].substr(0, prefix.size()), prefix);
  EXPECT_NE(logged[0].find("OpenReadError"), std::string::npos) << logged[0];
  // The failed commit listed 2 + 5 documents; the searcher still shows the 2 of the commit before.
  EXPECT_EQ(reader.searcher().num_docs(), 2u);
  EXPECT_EQ(reader.searcher().generation().generation_id, 1u);

  // A reload called by hand reports the same failure to its caller as an exception, while the
  // watcher can only log it.
  const KerrixError error = testing::error_of([&] { reader.reload(); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::OpenReadError);
  // A failure before the segments are open uses up no generation id.
  fixture.commit({kept}, 3);
  reader.reload();
  EXPECT_EQ(reader.searcher().generation().generation_id, 2u);
}

// Throws from `warm` while `fail` is set.
struct FailingWarmer : Warmer {
  std::atomic<bool> fail{false};
  void warm(const Searcher& /*searcher*/) override {
    if (fail) throw KerrixError::internal_error("warm failed");
  }
  void garbage_collect(const std::vector<TrackedGeneration>& /*live*/) override {}
};

TEST(IndexReaderTest, AFailureAfterOpeningUsesUpAGenerationId) {
  CommittedIndex fixture;
  // The test keeps its own reference to the warmer so that it can switch failure on and off while
  // the reader uses it.
  auto warmer = std::make_shared<FailingWarmer>();
  const IndexReader reader =
      IndexReaderBuilder(fixture.index).reload_policy(ReloadPolicy::Manual).warmers({warmer}).try_into();
  EXPECT_EQ(reader.searcher().generation().generation_id, 0u);
  reader.reload();
  EXPECT_EQ(reader.searcher().generation().generation_id, 1u);
  warmer->fail = true;
  EXPECT_EQ(testing::error_of([&] { reader.reload(); }).kind(), KerrixError::Kind::InternalError);
  EXPECT_EQ(reader.searcher().generation().generation_id, 1u);
  warmer->fail = false;
  reader.reload();
  // The failed reload had taken id 2 before its warmer threw, so the next one that succeeds gets
  // 3. Ids rise but may have gaps.
  EXPECT_EQ(reader.searcher().generation().generation_id, 3u);
}

TEST(IndexReaderTest, ConcurrentReloadsNeverInstallAnOlderSearcher) {
  CommittedIndex fixture;
  const std::vector<Segment> segments = {fixture.add_segment(1), fixture.add_segment(2)};
  fixture.commit({segments[0]}, 1);
  const IndexReader reader = fixture.manual_reader();
  const Searcher old_searcher = reader.searcher();
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> old_counts{0};
  std::thread querying([&] {
    // Bounded: stops with the reloads, or after 100,000 queries.
    for (int i = 0; i < 100'000 && !stop; ++i) {
      // The comparison adds 1 only when the old snapshot still counts its single document.
      old_counts += AllQuery().count(old_searcher) == 1;
    }
  });
  for (Opstamp round = 0; round < 1'000; ++round) {
    // Segments of one and two documents take turns, so a searcher left over from the round before
    // shows up as a wrong count.
    const Segment& listed = segments[round % 2];
    fixture.commit({listed}, round + 2);
    // Both reloads start after the commit is saved, so whichever installs its searcher last must
    // show this round's segment.
    std::thread first([&] { reader.reload(); });
    std::thread second([&] { reader.reload(); });
    first.join();
    second.join();
    // Nothing is deleted in these segments, so the live count equals max_doc.
    ASSERT_EQ(reader.searcher().num_docs(), listed.meta().max_doc()) << "round " << round;
  }
  stop = true;
  querying.join();
  EXPECT_GT(old_counts.load(), 0u);
  EXPECT_EQ(AllQuery().count(old_searcher), 1u);
}

}  // namespace
}  // namespace kerrix
