#include "kerrix/indexer/delete_queue.h"

#include <gtest/gtest.h>

#include "directory/test_writers.h"
#include "kerrix/fastfield/alive_bitset.h"
#include "kerrix/indexer/apply_deletes.h"
#include "segment_test_support.h"
#include "writer_test_support.h"

namespace kerrix {
namespace {

using testing::chunk;
using testing::ChunkIdQuery;
using testing::RecordingDirectory;

DeleteOperation delete_of(Opstamp opstamp, std::vector<uint64_t> ids = {}) {
  const Schema schema = testing_support::project_schema();
  return {opstamp, ChunkIdQuery(std::move(ids)).weight(EnableScoring::disabled_from_schema(schema))};
}

// The opstamps the cursor reads from where it stands, moving past them.
std::vector<Opstamp> drain(DeleteCursor& cursor) {
  std::vector<Opstamp> stamps;
  while (const DeleteOperation* operation = cursor.get()) {
    stamps.push_back(operation->opstamp);
    EXPECT_TRUE(cursor.advance());
  }
  EXPECT_FALSE(cursor.advance());
  return stamps;
}

TEST(DeleteQueueTest, ACursorOnAnEmptyQueueFindsNothing) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  EXPECT_EQ(cursor.get(), nullptr);
  EXPECT_FALSE(cursor.advance());
}

TEST(DeleteQueueTest, CursorsReadWhatIsPendingWhenMadeButNotWhatWasCutBefore) {
  DeleteQueue queue;
  DeleteCursor early = queue.cursor();
  queue.push(delete_of(1));
  queue.push(delete_of(2));
  DeleteCursor while_pending = queue.cursor();
  EXPECT_EQ(drain(early), (std::vector<Opstamp>{1, 2}));  // cuts the block
  DeleteCursor after_cut = queue.cursor();
  EXPECT_EQ(drain(while_pending), (std::vector<Opstamp>{1, 2}));
  EXPECT_EQ(after_cut.get(), nullptr);

  queue.push(delete_of(3));
  DeleteCursor copy = after_cut;
  EXPECT_EQ(drain(after_cut), (std::vector<Opstamp>{3}));
  EXPECT_EQ(drain(copy), (std::vector<Opstamp>{3}));
  EXPECT_EQ(drain(early), (std::vector<Opstamp>{3}));
}

TEST(DeleteQueueTest, CursorsAtABlockEndMoveToTheSameFollowingBlock) {
  DeleteQueue queue;
  DeleteCursor first = queue.cursor();
  DeleteCursor second = queue.cursor();
  queue.push(delete_of(5));
  const DeleteOperation* cut = first.get();
  ASSERT_NE(cut, nullptr);
  queue.push(delete_of(6));  // pending after the cut: in the next block
  EXPECT_EQ(second.get(), cut);
  EXPECT_EQ(drain(first), (std::vector<Opstamp>{5, 6}));
  EXPECT_EQ(drain(second), (std::vector<Opstamp>{5, 6}));
}

TEST(DeleteQueueTest, SkipToPassesOnlyOlderDeletes) {
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  for (const Opstamp stamp : {3, 5, 8}) queue.push(delete_of(stamp));
  cursor.skip_to(5);
  EXPECT_EQ(drain(cursor), (std::vector<Opstamp>{5, 8}));
  cursor.skip_to(100);
  EXPECT_EQ(cursor.get(), nullptr);
}

// Segments of chunks 0..n-1 with opstamps 100..100+n-1, on a directory that counts opens.
struct DeleteFixture {
  DeleteFixture()
      : record(std::make_shared<RecordingDirectory::Record>()),
        index(IndexBuilder()
                  .set_schema(testing_support::project_schema())
                  .create(std::make_unique<RecordingDirectory>(
                      std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())), record))) {}

  testing::WrittenSegment segment(size_t n) const {
    std::vector<OwnedDocument> documents;
    for (uint64_t id = 0; id < n; ++id) documents.push_back(chunk(id));
    return testing::write_segment(index, documents);
  }
  int opens() const {
    std::lock_guard lock(record->mutex);
    return record->opens;
  }

  test_support::TempDir dir;
  std::shared_ptr<RecordingDirectory::Record> record;
  Index index;
};

std::vector<DocId> alive_docs(const kerrix_common::BitSet& alive) {
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < alive.max_value(); ++doc) {
    if (alive.contains(doc)) docs.push_back(doc);
  }
  return docs;
}

TEST(ApplyDeletesTest, WithNothingQueuedTheSegmentIsNotOpened) {
  DeleteFixture fixture;
  const testing::WrittenSegment written = fixture.segment(3);
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  const int opens = fixture.opens();
  EXPECT_FALSE(apply_deletes(written.segment, cursor, written.opstamps).has_value());
  EXPECT_EQ(fixture.opens(), opens);
}

TEST(ApplyDeletesTest, OnlyDocumentsAddedBeforeADeleteAreRemoved) {
  DeleteFixture fixture;
  const testing::WrittenSegment written = fixture.segment(5);  // opstamps 100..104
  DeleteQueue queue;
  DeleteCursor cursor = queue.cursor();
  queue.push(delete_of(102, {1, 2, 3}));  // removes 1 (stamp 101), keeps 2 (102) and 3 (103)
  queue.push(delete_of(104, {0}));
  queue.push(delete_of(105, {4}));  // after the segment's last document: left for later
  const std::optional<kerrix_common::BitSet> alive = apply_deletes(written.segment, cursor, written.opstamps);
  ASSERT_TRUE(alive.has_value());
  EXPECT_EQ(alive_docs(*alive), (std::vector<DocId>{2, 3, 4}));
  ASSERT_NE(cursor.get(), nullptr);
  EXPECT_EQ(cursor.get()->opstamp, 105u);

  DeleteCursor later = queue.cursor();
  queue.push(delete_of(103, {4}));  // matches a document added after it only
  EXPECT_FALSE(apply_deletes(written.segment, later, written.opstamps).has_value());
}

TEST(AdvanceDeletesTest, WritesADeleteFileOnlyWhenMoreDocumentsAreDeleted) {
  DeleteFixture fixture;
  const testing::WrittenSegment written = fixture.segment(6);
  DeleteQueue queue;
  SegmentEntry entry(written.segment.meta(), std::nullopt, queue.cursor());

  advance_deletes(fixture.index.segment(entry.meta), entry, 40);  // nothing queued
  EXPECT_FALSE(entry.meta.deletes().has_value());

  queue.push(delete_of(50, {1, 3}));
  advance_deletes(fixture.index.segment(entry.meta), entry, 60);
  ASSERT_TRUE(entry.meta.deletes().has_value());
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{2, 60}));
  const std::string del_name = written.segment.id().uuid_string() + ".60.del";
  ASSERT_TRUE(std::filesystem::exists(fixture.dir.path() / del_name));
  const AliveBitSet on_disk =
      AliveBitSet::open(fixture.index.segment(entry.meta).open_read(SegmentComponent::Delete).read_bytes());
  std::vector<DocId> alive;
  for (const uint32_t doc : on_disk.bitset()) alive.push_back(doc);
  EXPECT_EQ(alive, (std::vector<DocId>{0, 2, 4, 5}));

  queue.push(delete_of(65, {3}));  // already deleted
  advance_deletes(fixture.index.segment(entry.meta), entry, 70);
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{2, 60}));
  EXPECT_FALSE(std::filesystem::exists(fixture.dir.path() / (written.segment.id().uuid_string() + ".70.del")));

  queue.push(delete_of(75, {0}));
  advance_deletes(fixture.index.segment(entry.meta), entry, 60);  // the delete meta's own stamp
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{2, 60}));
  advance_deletes(fixture.index.segment(entry.meta), entry, 80);
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{3, 80}));
}

TEST(AdvanceDeletesTest, DeletesAppliedInMemoryAreWrittenAtTheFirstAdvance) {
  DeleteFixture fixture;
  const testing::WrittenSegment written = fixture.segment(4);
  DeleteQueue queue;
  kerrix_common::BitSet alive = kerrix_common::BitSet::new_full(4);
  alive.remove(2);
  SegmentEntry entry(written.segment.meta(), alive, queue.cursor());
  advance_deletes(fixture.index.segment(entry.meta), entry, 9);
  EXPECT_EQ(*entry.meta.deletes(), (DeleteMeta{1, 9}));
}

}  // namespace
}  // namespace kerrix
