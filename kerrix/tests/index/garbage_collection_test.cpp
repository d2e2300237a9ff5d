/*
 * Tests which files garbage collection removes from an index directory and what it leaves behind
 * on disk, in .managed.json and in the log. The fixture puts a recording directory over a real
 * temporary folder, so tests can count syncs and atomic writes and make deletions or locks fail.
 * Files written through the index become managed, and collect() deletes those that no living
 * segment meta claims. Since setup itself writes files and logs, records are cleared before the
 * step under test.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directory/test_writers.h"
#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment.h"
#include "log_capture.h"
#include "project_schema.h"
#include "test_support/temp_dir.h"

extern char** environ;

namespace kerrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingDirectory;
using testing_support::take_log_records;
using Paths = std::vector<fs::path>;

// An index on a recording directory over a temporary folder.
class GarbageCollectionTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so the folder and the record exist before the
  // index that is created on them. Creating the index already saves files, hence the clearing in
  // the body.
  GarbageCollectionTest()
      : record_(std::make_shared<RecordingDirectory::Record>()),
        index_(IndexBuilder()
                   .set_schema(testing_support::project_schema())
                   .create(std::make_unique<RecordingDirectory>(
                       std::make_unique<MmapDirectory>(MmapDirectory::open(dir_.path())), record_))) {
    forget_record();
    take_log_records();
  }

  // Clears what was counted but leaves the settings for undeletable files and failing locks, which
  // tests rely on between two collections.
  void forget_record() {
    std::lock_guard lock(record_->mutex);
    record_->syncs = 0;
    record_->atomic_writes.clear();
  }
  // Goes through the directory of the index so that the file gets listed as managed; one placed
  // straight into the folder would not pass that way.
  void write(const fs::path& path) const {
    WritePtr out = index_.directory().open_write(path);
    out.write_all(std::string_view("bytes"));
    out.terminate();
  }
  void write(const Segment& segment, SegmentComponent component) const {
    WritePtr out = segment.open_write(component);
    out.write_all(std::string_view("bytes"));
    out.terminate();
  }
  // The living files are passed as a callback, so the collection itself decides when to ask for
  // them.
  GarbageCollectionReport collect() const {
    return index_.directory().collect_garbage([this] { return index_.living_files(); });
  }
  bool on_disk(const fs::path& path) const { return fs::exists(dir_.path() / path); }
  // The quotes around the name keep a longer path with the same ending from matching.
  bool in_managed_json(const fs::path& path) const {
    return dir_.read(".managed.json").find("\"" + path.string() + "\"") != std::string::npos;
  }
  // The records of the managed directory's target.
  static std::vector<std::string> gc_records() {
    // Taking the records empties the whole log, including those of other targets that are dropped
    // here. Call it once per step and keep the result.
    std::vector<std::string> records;
    for (auto& record : take_log_records()) {
      if (record.find(" kerrix::directory::managed_directory: ") != std::string::npos) records.push_back(record);
    }
    return records;
  }

  // Keep this order: the index uses the record and the folder, so it must be built after them and
  // destroyed before them.
  test_support::TempDir dir_;
  std::shared_ptr<RecordingDirectory::Record> record_;
  Index index_;
};

TEST_F(GarbageCollectionTest, NoDeadFileChangesNothing) {
  // The segment stays in scope during the collection; its meta is what makes the file a living
  // one.
  const Segment live = index_.new_segment();
  write(live, SegmentComponent::Terms);
  forget_record();
  const std::string managed_before = dir_.read(".managed.json");
  const GarbageCollectionReport report = collect();
  EXPECT_TRUE(report.deleted.empty());
  EXPECT_TRUE(report.failed.empty());
  // With nothing deleted there is no reason to sync the folder or to save the list again.
  EXPECT_EQ(record_->syncs, 0);
  EXPECT_TRUE(record_->atomic_writes.empty());
  EXPECT_EQ(dir_.read(".managed.json"), managed_before);
  EXPECT_EQ(gc_records(), (std::vector<std::string>{"INFO kerrix::directory::managed_directory: Garbage collect"}));
}

TEST_F(GarbageCollectionTest, DeadFileIsDeletedLoggedAndForgotten) {
  write("dead.idx");
  forget_record();
  take_log_records();
  const GarbageCollectionReport report = collect();
  EXPECT_EQ(report.deleted, Paths{"dead.idx"});
  EXPECT_TRUE(report.failed.empty());
  EXPECT_FALSE(on_disk("dead.idx"));
  EXPECT_FALSE(in_managed_json("dead.idx"));
  EXPECT_TRUE(in_managed_json("meta.json"));
  // One sync and one save of the managed list follow the deletion, and meta.json remains as the
  // sole managed path.
  EXPECT_EQ(record_->syncs, 1);
  EXPECT_EQ(record_->atomic_writes, Paths{".managed.json"});
  EXPECT_EQ(gc_records(),
            (std::vector<std::string>{"INFO kerrix::directory::managed_directory: Garbage collect",
                                      "INFO kerrix::directory::managed_directory: Deleted \"dead.idx\""}));
  EXPECT_EQ(index_.directory().managed_paths(), std::set<fs::path>{"meta.json"});
}

TEST_F(GarbageCollectionTest, FileAlreadyMissingCountsAsDeletedWithoutALogLine) {
  write("gone.pos");
  // Removes the file behind the directory's back, so .managed.json still lists it.
  fs::remove(dir_.path() / "gone.pos");
  take_log_records();
  const GarbageCollectionReport report = collect();
  EXPECT_EQ(report.deleted, Paths{"gone.pos"});
  EXPECT_FALSE(in_managed_json("gone.pos"));
  // The path is reported as deleted and dropped from the list, but no "Deleted" line is logged,
  // since there was nothing to delete.
  EXPECT_EQ(gc_records(), (std::vector<std::string>{"INFO kerrix::directory::managed_directory: Garbage collect"}));
}

TEST_F(GarbageCollectionTest, UndeletableFileIsKeptReportedAndTriedAgain) {
  write("stuck.idx");
  write("dead.idx");
  // One failing file must not stop the other from being deleted, and it stays in the managed list
  // so that a later collection finds it again.
  record_->undeletable = {"stuck.idx"};
  take_log_records();
  GarbageCollectionReport report = collect();
  EXPECT_EQ(report.deleted, Paths{"dead.idx"});
  EXPECT_EQ(report.failed, Paths{"stuck.idx"});
  EXPECT_TRUE(on_disk("stuck.idx"));
  EXPECT_TRUE(in_managed_json("stuck.idx"));
  const auto records = gc_records();
  EXPECT_NE(std::find(records.begin(), records.end(),
                      "ERROR kerrix::directory::managed_directory: Failed to delete \"stuck.idx\""),
            records.end());

  // Failing alone: nothing deleted, so neither a sync nor a save.
  forget_record();
  report = collect();
  EXPECT_EQ(report.failed, Paths{"stuck.idx"});
  EXPECT_EQ(record_->syncs, 0);
  EXPECT_TRUE(record_->atomic_writes.empty());

  // Once deletion works again, the retained entry is enough for the next collection to remove the
  // file.
  record_->undeletable.clear();
  report = collect();
  EXPECT_EQ(report.deleted, Paths{"stuck.idx"});
  EXPECT_FALSE(on_disk("stuck.idx"));
}

TEST_F(GarbageCollectionTest, MetaFileIsNeverDeleted) {
  ASSERT_TRUE(in_managed_json("meta.json"));
  // Even a callback that declares no file living does not cost the index its meta.json.
  const GarbageCollectionReport report = index_.directory().collect_garbage([] { return std::set<fs::path>{}; });
  EXPECT_TRUE(report.deleted.empty());
  EXPECT_TRUE(on_disk("meta.json"));
}

TEST_F(GarbageCollectionTest, FilesOfMetasHeldInTheProcessSurviveThoughMetaJsonDoesNotListThem) {
  std::optional<Segment> writing = index_.new_segment();
  // A segment of a sorted index writes its temporary store first; the meta is registered
  // before the first file exists and keeps the temporary store while its flag is set.
  write(*writing, SegmentComponent::TempStore);
  write(*writing, SegmentComponent::Terms);
  // Makes a second segment from a fresh meta with 9 documents, the way a merge result would exist
  // before it is published.
  std::optional<Segment> merged = index_.segment(index_.inventory().new_segment_meta(SegmentId::generate_random(), 9));
  write(*merged, SegmentComponent::Store);
  // No segment is published yet, so what protects the files is the metas held here and not the
  // content of meta.json.
  EXPECT_TRUE(index_.searchable_segment_metas().empty());
  EXPECT_TRUE(collect().deleted.empty());

  // Clearing the flag gives up the temporary store alone; the terms file of the same segment
  // stays.
  writing->meta().untrack_temp_docstore();
  EXPECT_EQ(collect().deleted, Paths{writing->meta().relative_path(SegmentComponent::TempStore)});
  EXPECT_TRUE(on_disk(writing->meta().relative_path(SegmentComponent::Terms)));

  // A derived meta keeps the files too, after the first is dropped.
  const Segment filled = std::move(*writing).with_max_doc(4);
  // After this the derived meta, now with 4 documents, is what still protects the files of the
  // first segment.
  writing.reset();
  EXPECT_TRUE(collect().deleted.empty());
  // Take the path while the segment still exists; after the reset there is no meta to ask.
  const fs::path merged_store = merged->meta().relative_path(SegmentComponent::Store);
  merged.reset();
  // Dropping the last holder of the merged meta makes its store file dead, while the other segment
  // is untouched.
  EXPECT_EQ(collect().deleted, Paths{merged_store});
  EXPECT_TRUE(on_disk(filled.meta().relative_path(SegmentComponent::Terms)));
}

TEST_F(GarbageCollectionTest, LockFailureTouchesNothing) {
  write("dead.idx");
  // The collection must give up before deleting anything or changing the managed list, because it
  // could not get the lock.
  record_->fail_locks = true;
  take_log_records();
  try {
    (void)collect();
    FAIL();
  } catch (const KerrixError& error) {
    EXPECT_EQ(error.kind(), KerrixError::Kind::LockFailure);
    EXPECT_EQ(error.lock_failure_payload()->text, std::nullopt);
  }
  EXPECT_TRUE(on_disk("dead.idx"));
  EXPECT_TRUE(in_managed_json("dead.idx"));
  const auto records = gc_records();
  // The error is the last record, so no deletion was logged after it.
  EXPECT_EQ(records.back(), "ERROR kerrix::directory::managed_directory: Failed to acquire lock for GC");
}

TEST_F(GarbageCollectionTest, WaitsForAMetaLockHeldByAnotherProcess) {
  write("dead.idx");
  const std::string lock_file = (dir_.path() / ".kerrix-meta.lock").string();
  // With --no-fork the flock process becomes the sleep itself. Killing that one process id
  // therefore ends the holder of the lock; otherwise a child could live on and keep it.
  const char* argv[] = {"flock", "--no-fork", lock_file.c_str(), "sleep", "30", nullptr};
  pid_t holder = 0;
  ASSERT_EQ(posix_spawnp(&holder, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  const MmapDirectory probe = MmapDirectory::open(dir_.path());
  // A lock that does not wait: failing to get it is the sign that the other process has it.
  const Lock try_meta{".kerrix-meta.lock", false};
  bool held = false;
  // Probes for at least 5 s, 500 rounds of 10 ms, until the spawned process holds the lock. While
  // a probe succeeds it keeps the lock for its pause, and flock waits until it is released.
  for (int i = 0; i < 500 && !held; ++i) {
    try {
      const DirectoryLock lock = probe.acquire_lock(try_meta);
      std::this_thread::sleep_for(10ms);
    } catch (const LockError&) {
      held = true;
    }
  }
  ASSERT_TRUE(held);
  // The flag is read while the collector runs and must be atomic. The report is a plain object and
  // may be read only after join().
  std::atomic<bool> finished{false};
  GarbageCollectionReport report;
  std::thread collector([&] {
    report = collect();
    finished = true;
  });
  // Gives the collector time to start and reach the lock.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(finished.load());  // cannot finish while the other process holds the lock
  EXPECT_TRUE(on_disk("dead.idx"));
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The holder has been killed and reaped, so its lock is gone and the collector can finish;
  // without that, join() would wait for the sleep to end.
  collector.join();
  EXPECT_EQ(report.deleted, Paths{"dead.idx"});
}

}  // namespace
}  // namespace kerrix
