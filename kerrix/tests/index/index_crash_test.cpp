/*
 * Forks a child that commits to an index folder without end, kills it with SIGKILL after a random
 * delay, and checks in the parent that the files left behind agree. The parent creates the index
 * once, and the same folder serves all twenty rounds, so a child starts from what the previous
 * kill and check left there. The child must be reaped with waitpid before the check, because the
 * check opens the folder and runs a collection of its own.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "kerrix/directory/mmap_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/index/segment.h"
#include "project_schema.h"
#include "test_support/temp_dir.h"

namespace kerrix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSegmentBytes = "segment bytes";

void write(const Segment& segment, SegmentComponent component) {
  WritePtr out = segment.open_write(component);
  out.write_all(kSegmentBytes);
  out.terminate();
}

// Commits one new segment after another and collects the files of the replaced ones, until
// killed.
[[noreturn]] void commit_forever(const fs::path& folder) {
  const Index index = Index::open_in_dir(folder);
  for (;;) {
    const Segment segment = index.new_segment().with_max_doc(1);
    // Both files must be terminated before save_metas names the segment; otherwise a kill in
    // between could leave a meta.json that lists an unfinished file.
    write(segment, SegmentComponent::Terms);
    write(segment, SegmentComponent::Store);
    IndexMeta meta = index.load_metas();
    // Replaces the whole list, so a commit holds exactly one segment. check_folder_agrees relies
    // on this when it allows at most one.
    meta.segments = {segment.meta()};
    meta.opstamp += 1;
    save_metas(meta, index.directory());
    // The new files stay living through `segment`, which is in scope until the collection ends.
    meta.segments.clear();
    (void)index.directory().collect_garbage([&] { return index.living_files(); });
  }
}

std::set<fs::path> engine_files(const fs::path& folder) {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (ManagedDirectory::is_managed(entry.path().filename())) names.insert(entry.path().filename());
  }
  return names;
}

// The folder after a crash: meta.json loads, the files of every listed segment open with a
// valid footer, every engine file is recorded in .managed.json, and a collection then leaves
// exactly the committed files.
void check_folder_agrees(const fs::path& folder) {
  const Index index = Index::open_in_dir(folder);
  const std::vector<SegmentMeta> committed = index.searchable_segment_metas();
  // Zero segments are legal here, since the child may die before its first save_metas.
  ASSERT_LE(committed.size(), 1u);
  std::set<fs::path> expected{"meta.json"};
  for (const SegmentMeta& meta : committed) {
    for (const auto component : {SegmentComponent::Terms, SegmentComponent::Store}) {
      EXPECT_EQ(index.segment(meta).open_read(component).read_bytes().len(), kSegmentBytes.size());
      expected.insert(meta.relative_path(component));
    }
  }
  const std::set<fs::path> managed = index.directory().managed_paths();
  // Only this direction is checked: a recorded name without a file on disk passes.
  for (const fs::path& name : engine_files(folder)) EXPECT_EQ(managed.count(name), 1u) << name;
  (void)index.directory().collect_garbage([&] { return index.living_files(); });
  EXPECT_EQ(engine_files(folder), expected);
}

TEST(IndexCrashTest, CommitsAndCollectionsKilledAtRandomMomentsLeaveAgreeingFiles) {
  test_support::TempDir dir;
  (void)IndexBuilder()
      .set_schema(testing_support::project_schema())
      .create(std::make_unique<MmapDirectory>(MmapDirectory::open(dir.path())));
  std::mt19937 rng(2029);
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) commit_forever(dir.path());
    // Waits 0 to 29999 microseconds, so a kill can also land before the child has opened the
    // index.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30'000));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    check_folder_agrees(dir.path());
    // A failed ASSERT inside check_folder_agrees leaves only that function, so the loop has to
    // stop here itself.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kerrix
