/*
 * Drives a segment updater and checks what reaches meta.json and the segment registers. Segments
 * are added as uncommitted, deletes go into a queue, and a scheduled commit brings the two
 * together on the updater's own thread. Tests therefore wait on the returned futures before they
 * look at files or registers. The fixture's directory can be told to fail its syncs, and the
 * failure tests compare meta.json before and after.
 */
#include "kerrix/indexer/segment_updater.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "directory/test_writers.h"
#include "kerrix/named_thread.h"
#include "segment_test_support.h"
#include "writer_test_support.h"

namespace kerrix {
namespace {

using testing::chunk;
using testing::ChunkIdQuery;
using testing::error_of;
using testing::RecordingDirectory;

struct UpdaterFixture {
  UpdaterFixture()
      : record(std::make_shared<RecordingDirectory::Record>()),
        index(IndexBuilder()
                  .set_schema(testing_support::project_schema())
                  .create(std::make_unique<RecordingDirectory>(
                      std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())), record))),
        updater(SegmentUpdater::create(index, OpstampCounter(0), queue.cursor())) {}
  // Runs before any member is destroyed, so the updater stops while the queue, index and folder
  // still exist.
  ~UpdaterFixture() { updater.shut_down(); }

  // A new segment of chunks first..first+n-1, handed to the updater.
  SegmentMeta add_segment(size_t n, uint64_t first = 0, std::optional<kerrix_common::BitSet> alive = std::nullopt) {
    std::vector<OwnedDocument> documents;
    for (uint64_t id = first; id < first + n; ++id) documents.push_back(chunk(id));
    const SegmentMeta meta = testing::write_segment(index, documents).segment.meta();
    meta.untrack_temp_docstore();
    // The entry gets its own cursor on the delete queue, through which deletes pushed later reach
    // this segment. Waiting makes sure the segment is registered before the caller goes on.
    updater.schedule_add_segment(SegmentEntry(meta, std::move(alive), queue.cursor())).wait();
    return meta;
  }
  // Only queues the delete. It takes effect when a later commit, with a higher opstamp, advances
  // the segments.
  void delete_ids(Opstamp opstamp, std::vector<uint64_t> ids) const {
    queue.push({opstamp, ChunkIdQuery(std::move(ids)).weight(EnableScoring::disabled_from_schema(index.schema()))});
  }
  // Parsed afresh from disk on each call, so it shows what was really written and not the
  // updater's own copy.
  [[nodiscard]] nlohmann::json meta_json() const { return nlohmann::json::parse(dir.read("meta.json")); }
  [[nodiscard]] std::vector<uint32_t> meta_max_docs() const { return testing::max_docs_of(meta_json()); }

  // Declaration order matters: the index is created from dir and record, and the updater from
  // index and queue.
  test_support::TempDir dir;
  std::shared_ptr<RecordingDirectory::Record> record;
  Index index;
  DeleteQueue queue;
  SegmentUpdater updater;
};

TEST(SegmentUpdaterTest, ACommitWithoutSegmentsWritesAnEmptyList) {
  UpdaterFixture fixture;
  EXPECT_EQ(fixture.updater.schedule_commit(5, "first").wait(), 5u);
  const nlohmann::json meta = fixture.meta_json();
  EXPECT_EQ(meta["segments"], nlohmann::json::array());
  EXPECT_EQ(meta["opstamp"], 5);
  EXPECT_EQ(meta["payload"], "first");
  // The active meta in memory must match what was written to disk.
  EXPECT_EQ(fixture.updater.load_meta()->opstamp, 5u);
}

TEST(SegmentUpdaterTest, SegmentsAreListedLargestFirst) {
  UpdaterFixture fixture;
  fixture.add_segment(3);
  fixture.add_segment(7, 10);
  fixture.add_segment(5, 20);
  (void)fixture.updater.schedule_commit(30, std::nullopt).wait();
  // Added as 3, 7, 5, so neither insertion order nor its reverse would pass.
  EXPECT_EQ(fixture.meta_max_docs(), (std::vector<uint32_t>{7, 5, 3}));
}

TEST(SegmentUpdaterTest, ACommittedSegmentWithoutLiveDocumentsLeavesMetaJson) {
  UpdaterFixture fixture;
  fixture.add_segment(3);
  fixture.add_segment(2, 10);
  (void)fixture.updater.schedule_commit(20, std::nullopt).wait();
  EXPECT_EQ(fixture.meta_max_docs(), (std::vector<uint32_t>{3, 2}));
  // Removes all three documents of the first segment and one of the two in the second.
  fixture.delete_ids(21, {0, 1, 2, 10});
  (void)fixture.updater.schedule_commit(22, std::nullopt).wait();
  // The remaining segment keeps a max_doc of 2: deletes are counted beside it and do not shrink
  // it.
  EXPECT_EQ(fixture.meta_max_docs(), (std::vector<uint32_t>{2}));
  EXPECT_EQ(fixture.meta_json()["segments"][0]["deletes"]["num_deleted_docs"], 1);
}

TEST(SegmentUpdaterTest, JobsRunInOrderOnTheSegmentUpdaterThread) {
  UpdaterFixture fixture;
  std::mutex mutex;
  std::vector<int> order;
  std::set<std::string> threads;
  std::vector<FutureResult<void>> results;
  for (int i = 0; i < 100; ++i) {
    // The loop index is captured by value, because the job may run after the loop has moved on.
    results.push_back(fixture.updater.schedule_task([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.insert(current_thread_name());
    }));
  }
  // Once all futures are done no job touches the vectors any more, so they are read below without
  // the lock.
  for (FutureResult<void>& result : results) std::move(result).wait();
  std::vector<int> expected(100);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads, (std::set<std::string>{"segment_updater"}));
}

TEST(SegmentUpdaterTest, AfterKillNothingIsScheduledAndAQueuedCommitFails) {
  UpdaterFixture fixture;
  const std::string before = fixture.dir.read("meta.json");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Occupies the updater's single thread, so the commit scheduled next is surely still waiting
  // when kill() is called.
  FutureResult<void> blocker = fixture.updater.schedule_task([released] { released.wait(); });
  FutureResult<Opstamp> queued = fixture.updater.schedule_commit(3, std::nullopt);
  fixture.updater.kill();
  EXPECT_FALSE(fixture.updater.is_alive());
  // Both attempts must fail while the thread is still blocked, so the refusal cannot come from a
  // job waiting its turn in the queue.
  for (const std::function<void()>& attempt : std::vector<std::function<void()>>{
           [&] { fixture.updater.schedule_task([] {}).wait(); },
           [&] { (void)fixture.updater.schedule_commit(4, std::nullopt).wait(); },
       }) {
    const KerrixError error = error_of(attempt);
    EXPECT_EQ(error.kind(), KerrixError::Kind::SystemError);
    EXPECT_EQ(*error.text(), "Segment updater killed");
  }
  // Has to come before the waits below, which would otherwise never return. The job already
  // running ends normally; the queued commit finds the updater killed and writes nothing.
  release.set_value();
  std::move(blocker).wait();
  const KerrixError error = error_of([&] { (void)std::move(queued).wait(); });
  EXPECT_EQ(*error.text(), "Segment updater killed");
  EXPECT_EQ(fixture.dir.read("meta.json"), before);
}

TEST(SegmentUpdaterTest, AFailedSyncLeavesMetaJsonAndTheActiveMeta) {
  UpdaterFixture fixture;
  (void)fixture.updater.schedule_commit(2, "kept").wait();
  const std::string before = fixture.dir.read("meta.json");
  const std::shared_ptr<const IndexMeta> active = fixture.updater.load_meta();
  fixture.add_segment(4);
  {
    // The flag is read on the updater's thread, hence the lock.
    std::lock_guard lock(fixture.record->mutex);
    fixture.record->fail_syncs = true;
  }
  const KerrixError error = error_of([&] { (void)fixture.updater.schedule_commit(5, "lost").wait(); });
  EXPECT_EQ(error.kind(), KerrixError::Kind::IoError);
  EXPECT_EQ(fixture.dir.read("meta.json"), before);
  // Pointer equality: the failed commit must not even replace the active meta with an equal one.
  EXPECT_EQ(fixture.updater.load_meta(), active);
}

// The failed write leaves the registers committed: the next write lists the segment.
TEST(SegmentUpdaterTest, AfterAFailedWriteTheNextCommitWritesTheCommittedSegments) {
  UpdaterFixture fixture;
  fixture.add_segment(4);
  {
    std::lock_guard lock(fixture.record->mutex);
    fixture.record->fail_syncs = true;
  }
  EXPECT_THROW((void)fixture.updater.schedule_commit(5, std::nullopt).wait(), KerrixError);
  // The segment has already moved to the committed register, although meta.json does not list it
  // yet.
  EXPECT_TRUE(fixture.updater.segment_manager().get_mergeable_segments({}).uncommitted.empty());
  {
    std::lock_guard lock(fixture.record->mutex);
    fixture.record->fail_syncs = false;
  }
  fixture.add_segment(2, 10);
  (void)fixture.updater.schedule_commit(6, std::nullopt).wait();
  // The 4 comes from the commit that failed, the 2 from the segment added since.
  EXPECT_EQ(fixture.meta_max_docs(), (std::vector<uint32_t>{4, 2}));
  // Reopening from disk shows that the listed files are readable, with chunks 0 to 3 from the
  // first segment and 10 and 11 from the second.
  EXPECT_EQ(testing::live_chunk_ids(Index::open_in_dir(fixture.dir.path())), (std::set<uint64_t>{0, 1, 2, 3, 10, 11}));
}

TEST(SegmentUpdaterTest, AFailedDeleteAdvanceChangesNothing) {
  UpdaterFixture fixture;
  fixture.add_segment(2);
  (void)fixture.updater.schedule_commit(10, std::nullopt).wait();
  const std::string before = fixture.dir.read("meta.json");
  // The new segment starts with a deleted document, which gives the commit deletes to settle in
  // it. With its fast fields file removed, that step throws.
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(3);
  alive.remove(1);
  const SegmentMeta broken = fixture.add_segment(3, 20, alive);
  std::filesystem::remove(fixture.dir.path() / broken.relative_path(SegmentComponent::FastFields));

  EXPECT_THROW((void)fixture.updater.schedule_commit(11, std::nullopt).wait(), KerrixError);
  EXPECT_EQ(fixture.dir.read("meta.json"), before);
  const SegmentManager::MergeableSegments registers = fixture.updater.segment_manager().get_mergeable_segments({});
  // Unlike a failed sync, this error comes before the registers change: the broken segment stays
  // uncommitted and the earlier one stays committed.
  ASSERT_EQ(registers.uncommitted.size(), 1u);
  EXPECT_EQ(registers.uncommitted[0].id(), broken.id());
  EXPECT_EQ(registers.committed.size(), 1u);
}

TEST(SegmentUpdaterTest, EveryLookForMergesTakesOneOpstamp) {
  test_support::TempDir dir;
  const Index index = IndexBuilder()
                          .set_schema(testing_support::project_schema())
                          .create(std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())));
  // The updater works on the same count as this object, so its steps are visible here through
  // peek().
  const OpstampCounter opstamps(40);
  DeleteQueue queue;
  const SegmentUpdater updater = SegmentUpdater::create(index, opstamps, queue.cursor());
  for (Opstamp expected = 41; expected < 44; ++expected) {
    // Runs as a job on the updater's thread, and the wait makes the count stable before it is
    // checked. There are no segments to merge, yet each look takes a stamp: 40 becomes 41, 42 and
    // 43.
    updater.schedule_task([&] { updater.consider_merge_options(); }).wait();
    EXPECT_EQ(opstamps.peek(), expected);
  }
  // Without the fixture, the updater has to be stopped by hand before the locals go out of scope.
  updater.shut_down();
}

}  // namespace
}  // namespace kerrix
