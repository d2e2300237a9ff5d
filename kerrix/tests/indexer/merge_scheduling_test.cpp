/*
 * Lets background merges run after commits or added segments and checks what they leave in
 * meta.json, in the folder, in the segment manager and in the log. Each test discards earlier log
 * records, creates segments, lets the merge threads work and then compares the resulting state. To
 * stop a merge at a known moment, one test wraps the directory so that merge threads block on
 * creating a file until the test releases them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kerrix/indexer/index_writer.h"
#include "kerrix/indexer/segment_updater.h"
#include "kerrix/named_thread.h"
#include "log_capture.h"
#include "segment_test_support.h"
#include "writer_test_support.h"

namespace kerrix {
namespace {

using testing::chunk;
using testing::eventually;
using testing::in_seconds;
using testing::WriterIndex;
using testing_support::take_log_records;

bool logged(const std::vector<std::string>& records, std::string_view text) {
  return std::ranges::any_of(records,
                             [&](const std::string& record) { return record.find(text) != std::string::npos; });
}

// Every file of the folder belongs to a segment `meta.json` lists, or is one of the
// index's own files.
void expect_only_listed_segment_files(const WriterIndex& fixture) {
  std::set<std::string> listed;
  // Reopening from disk makes the check use the stored list, not the state of a live writer.
  for (const SegmentMeta& meta : Index::open_in_dir(fixture.dir.path()).searchable_segment_metas()) {
    listed.insert(meta.id().uuid_string());
  }
  for (const std::string& name : fixture.folder_files()) {
    if (name == "meta.json" || name == ".managed.json" || name == ".kerrix-writer.lock" || name == ".kerrix-meta.lock")
      continue;
    // A segment file name starts with the 32 characters of its segment's id, so the prefix finds
    // the owner. A file left over from a merged-away or abandoned segment fails here.
    EXPECT_TRUE(listed.contains(name.substr(0, 32))) << name;
  }
}

// Commits `commits` batches of 100 chunks; the last commit carries `payload`.
Opstamp commit_batches(IndexWriter& writer, int commits, const std::string& payload) {
  Opstamp last = 0;
  for (int commit = 0; commit < commits; ++commit) {
    // Ids run on across batches without overlap: commit 7 adds 700 to 799.
    for (uint64_t id = 100 * commit; id < 100 * (commit + 1); ++id) writer.add_document(chunk(id));
    PreparedCommit prepared = writer.prepare_commit();
    if (commit + 1 == commits) prepared.set_payload(payload);
    last = std::move(prepared).commit();
  }
  return last;
}

TEST(MergeSchedulingTest, EightCommittedSegmentsMergeIntoOneKeepingTheLastCommit) {
  take_log_records();
  WriterIndex fixture;
  IndexWriter writer(fixture.index, 50'000'000, 1);
  const Opstamp last = commit_batches(writer, 8, "eighth");
  ASSERT_TRUE(writer.wait_merging_threads(in_seconds(60)));
  EXPECT_EQ(fixture.meta_max_docs(), (std::vector<uint32_t>{800}));
  // The merge rewrites the segment list after the eighth commit, and must carry that commit's
  // opstamp and payload over.
  EXPECT_EQ(fixture.meta_json()["opstamp"].get<Opstamp>(), last);
  EXPECT_EQ(fixture.meta_json()["payload"], "eighth");
  EXPECT_EQ(fixture.committed_ids().size(), 800u);
  const std::vector<std::string> records = take_log_records();
  EXPECT_TRUE(logged(records, "INFO kerrix::indexer::segment_updater: Starting merge  - [Seg(\""));
  EXPECT_TRUE(logged(records, "INFO kerrix::indexer::segment_updater: End merge Some(SegmentMeta"));
  expect_only_listed_segment_files(fixture);
}

// Holds every file creation of the merge threads until opened.
class GateDirectory final : public Directory {
 public:
  // Shared by the test and each clone of the directory. The mutex guards both flags, and both
  // sides wait on the one condition variable: the merge thread sets reached, the test sets open.
  struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    bool reached = false;
  };
  GateDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Gate> gate)
      : inner_(std::move(inner)), gate_(std::move(gate)) {}

  std::unique_ptr<Directory> box_clone() const override {
    // Clones keep the same gate, so a merge that works on a copy of the directory still stops.
    return std::make_unique<GateDirectory>(inner_->box_clone(), gate_);
  }
  std::string debug_string() const override { return inner_->debug_string(); }
  std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(const std::filesystem::path& path) const override {
    return inner_->get_file_handle(path);
  }
  void delete_file(const std::filesystem::path& path) const override { inner_->delete_file(path); }
  bool exists(const std::filesystem::path& path) const override { return inner_->exists(path); }
  WritePtr open_write(const std::filesystem::path& path) const override {
    // Only merge threads stop, told by their name. Indexing workers and commits must get through,
    // or the eight segments would never exist.
    if (current_thread_name().starts_with("merge_thread_")) {
      std::unique_lock lock(gate_->mutex);
      gate_->reached = true;
      gate_->changed.notify_all();
      // Waiting releases the mutex, which lets the test see reached and later set open. Once open,
      // later calls pass straight through.
      gate_->changed.wait(lock, [&] { return gate_->open; });
    }
    return inner_->open_write(path);
  }
  std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const override {
    return inner_->atomic_read(path);
  }
  void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    inner_->atomic_write(path, bytes);
  }
  void sync_directory() const override { inner_->sync_directory(); }
  DirectoryLock acquire_lock(const Lock& lock) const override { return inner_->acquire_lock(lock); }
  WatchHandle watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Gate> gate_;
};

TEST(MergeSchedulingTest, DroppingTheWriterDuringAMergeLeavesMetaJsonAndTheNextCommitRemovesTheOrphans) {
  take_log_records();
  WriterIndex fixture;
  auto gate = std::make_shared<GateDirectory::Gate>();
  const Index index = IndexBuilder()
                          .set_schema(testing_support::project_schema())
                          .create(std::make_unique<GateDirectory>(
                              std::make_unique<MmapDirectory>(MmapDirectory::open(fixture.dir.path())), gate));
  auto writer = std::make_unique<IndexWriter>(index, 50'000'000, 1);
  commit_batches(*writer, 8, "eighth");
  {
    std::unique_lock lock(gate->mutex);
    ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(60), [&] { return gate->reached; }));
  }
  const std::string committed = fixture.dir.read("meta.json");
  // The drop runs on its own thread because it can block on the held merge, which only this thread
  // releases further down.
  std::thread dropping([&] { writer.reset(); });
  // The workers are joined only after the updater was killed.
  EXPECT_TRUE(eventually([] {
    // Absent worker threads thus show that the kill has happened. Opening the gate earlier could
    // let the merge finish and publish its result.
    return std::ranges::none_of(running_thread_names(),
                                [](const std::string& name) { return name.starts_with("thrd-kerrix-index"); });
  }));
  {
    std::lock_guard lock(gate->mutex);
    // Set under the mutex, so the change cannot fall between the waiter's check of open and its
    // sleep.
    gate->open = true;
  }
  gate->changed.notify_all();
  dropping.join();
  EXPECT_EQ(fixture.dir.read("meta.json"), committed);
  EXPECT_FALSE(logged(take_log_records(), "End merge"));

  IndexWriter next(index, 50'000'000, 1);
  next.commit();
  ASSERT_TRUE(next.wait_merging_threads(in_seconds(60)));
  next.commit();
  expect_only_listed_segment_files(fixture);
  EXPECT_EQ(fixture.committed_ids().size(), 800u);
}

TEST(MergeSchedulingTest, AMergeOfSegmentsWithoutLiveDocumentsInsertsNothing) {
  take_log_records();
  testing::TempIndex temp(testing_support::project_schema());
  DeleteQueue queue;
  const SegmentUpdater updater = SegmentUpdater::create(temp.index, OpstampCounter(0), queue.cursor());
  for (uint64_t id = 0; id < 8; ++id) {
    const Segment segment = testing::write_segment(temp.index, {chunk(id)}).segment;
    const Segment deleted = temp.index.segment(segment.meta().with_delete_meta(1, 5));
    WritePtr out = deleted.open_write(SegmentComponent::Delete);
    // An empty bit set over one document marks it as not alive, in line with the deleted count of
    // 1 in the meta.
    kerrix_common::BitSet::new_empty(1).serialize(out);
    out.terminate();
    updater.schedule_add_segment(SegmentEntry(deleted.meta(), std::nullopt, queue.cursor())).wait();
  }
  ASSERT_TRUE(updater.wait_merging_threads(in_seconds(60)));
  const std::vector<std::string> records = take_log_records();
  EXPECT_TRUE(logged(records, "Starting merge  - ["));
  EXPECT_TRUE(logged(records, "End merge None"));
  // The sources are gone from both registers and no empty segment took their place.
  const SegmentManager::MergeableSegments registers = updater.segment_manager().get_mergeable_segments({});
  EXPECT_TRUE(registers.uncommitted.empty());
  EXPECT_TRUE(registers.committed.empty());
  updater.shut_down();
}

}  // namespace
}  // namespace kerrix
