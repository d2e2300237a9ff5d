/*
 * Checks that an index reopened after a crash holds exactly one of its commits. One test runs the
 * writer tool as a child process on a real folder, kills it at random moments and compares the
 * reopened index with the progress lines the child printed. The other two keep the files in a
 * `CrashDisk`, which records states while a commit or a merge runs, and reopen the recorded states
 * one after another. Both ways compare sets of live chunk ids, so a half-applied commit shows up
 * as a set that is neither the old nor the new one.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "crash_directory.h"
#include "kerrix/index/index.h"
#include "kerrix/indexer/index_writer.h"
#include "writer_test_support.h"
#include "test_paths.h"

// POSIX leaves this declaration to the program; it is passed to `posix_spawn` so that the child
// inherits the environment.
extern char** environ;

namespace kerrix {
namespace {

using testing::chunk;
using testing::ChunkIdQuery;
using testing::CrashDirectory;
using testing::CrashDisk;
using testing::id_range;
using testing::in_seconds;
using testing::live_chunk_ids;

// What the child wrote before it was killed.
struct ChildReport {
  std::optional<uint64_t> start;  // none when killed before it opened the index
  std::optional<uint64_t> committed;
  std::optional<uint64_t> committing;
};

ChildReport parse_report(const std::string& output) {
  ChildReport report;
  std::istringstream lines(output);
  std::string word;
  uint64_t count = 0;
  // Later lines overwrite earlier ones, so the report keeps the last count of each kind. A word
  // cut off before its number ends the loop and is ignored.
  while (lines >> word >> count) {
    if (word == "start") report.start = count;
    if (word == "committing") report.committing = count;
    if (word == "committed") report.committed = count;
  }
  return report;
}

// Reads from `fd` onto `output` until it holds `word`; false at the end of the input or after
// `deadline`.
bool read_until(int fd, std::string& output, std::string_view word, std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  // The search covers everything read so far, so a word split between two reads is still found.
  while (output.find(word) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd readable{fd, POLLIN, 0};
    // The wait shrinks with each turn because it is computed from the fixed deadline, so a child
    // that keeps printing other lines cannot extend it.
    if (left <= 0 || ::poll(&readable, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    output.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Runs the writer tool on `folder` (after its first commit when `after_first_commit`) for
// `run_for`, then kills it; its standard output.
std::string run_and_kill(const std::filesystem::path& folder, bool after_first_commit,
                         std::chrono::milliseconds run_for) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the write end of the pipe; its copy of the read end is
  // closed, since the parent does the reading.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string folder_text = folder.string();
  const char* argv[] = {KERRIX_WRITER_TOOL, "index", folder_text.c_str(), "60", nullptr};
  pid_t child = 0;
  EXPECT_EQ(::posix_spawn(&child, KERRIX_WRITER_TOOL, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  // A failed expectation does not leave the function, so the child is still killed and reaped
  // below.
  if (after_first_commit) EXPECT_TRUE(read_until(out[0], output, "committed ", in_seconds(60))) << output;
  std::this_thread::sleep_for(run_for);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting for the child means it can no longer touch the folder when the caller opens the index.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  // The tool loops until it is killed, so an ordinary exit means it failed on the way.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
  char buffer[4096];
  // Data in the pipe outlives the child. The loop reaches the end of input because the parent
  // closed its own write end and the child is gone.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  return output;
}

TEST(WriterCrashTest, AWriterKilledAtRandomMomentsLeavesOneOfItsCommits) {
  testing::WriterIndex fixture;
  std::mt19937 rng(39);
  const auto deadline = in_seconds(90);
  int rounds_with_commits = 0;
  uint64_t previous = 0;  // the documents the last round left
  for (int round = 0; round < 16 && std::chrono::steady_clock::now() < deadline; ++round) {
    SCOPED_TRACE(round);
    // Every other round lets the writer commit once first: on a slow machine (sanitizers, load)
    // a kill timed from the start alone may always land before the first commit.
    const ChildReport report = parse_report(
        run_and_kill(fixture.dir.path(), round % 2 == 1, std::chrono::milliseconds(150 + rng() % 1500)));
    rounds_with_commits += report.committed ? 1 : 0;
    // The tool flushes its output first at "committing", so a child killed earlier may report
    // nothing, and the count of the previous round applies. For "start 120, committing 180,
    // committed 180, committing 240" the allowed counts are 180 and 240.
    std::set<uint64_t> allowed{report.committed.value_or(report.start.value_or(previous))};
    if (report.committing) allowed.insert(*report.committing);
    const std::set<uint64_t> ids = live_chunk_ids(Index::open_in_dir(fixture.dir.path()));
    EXPECT_TRUE(allowed.contains(ids.size())) << ids.size() << " documents";
    // The tool numbers new chunks from the committed count, so the ids must run from 0 without a
    // gap; a right count with wrong ids fails here.
    EXPECT_EQ(ids, id_range(0, ids.size()));
    // Later rounds continue in the same folder, so they would just repeat the damage.
    if (HasFailure()) return;
    previous = ids.size();
  }
  // Without one committed round the checks above could pass on an empty index.
  EXPECT_GT(rounds_with_commits, 0);
}

// The index a crash at one recorded moment leaves: its live chunk ids.
std::set<uint64_t> reopen(const CrashDisk::Files& files) {
  // Builds a separate disk from the recorded files, so reopening one state leaves the others as
  // they were.
  const ManagedDirectory directory =
      ManagedDirectory::wrap(std::make_unique<CrashDirectory>(std::make_shared<CrashDisk>(files)));
  const SegmentMetaInventory inventory;
  const IndexMeta meta = load_metas(directory, inventory);
  return live_chunk_ids(Index::open_from_metas(directory, meta, inventory));
}

void expect_previous_or_new(CrashDisk& disk, const std::set<uint64_t>& previous, const std::set<uint64_t>& next) {
  const std::vector<CrashDisk::Files> states = disk.crash_states();
  // Guards against a recording that caught next to nothing.
  EXPECT_GT(states.size(), 10u);
  size_t previous_seen = 0;
  for (size_t i = 0; i < states.size(); ++i) {
    SCOPED_TRACE(i);
    try {
      const std::set<uint64_t> ids = reopen(states[i]);
      EXPECT_TRUE(ids == previous || ids == next) << ids.size() << " documents";
      previous_seen += ids == previous ? 1 : 0;
    } catch (const KerrixError& error) {
      ADD_FAILURE() << error.debug_string();
    }
  }
  // Seeing the old set at least once proves that recording began before the new commit took
  // effect; the last state must show the new one.
  EXPECT_GT(previous_seen, 0u);
  EXPECT_EQ(reopen(states.back()), next);
}

Index crash_index(const std::shared_ptr<CrashDisk>& disk) {
  return IndexBuilder().set_schema(testing_support::project_schema()).create(std::make_unique<CrashDirectory>(disk));
}

TEST(WriterCrashTest, ACrashAtAnySyncPointOfACommitLeavesThePreviousOrTheNewCommit) {
  auto disk = std::make_shared<CrashDisk>();
  IndexWriter writer(crash_index(disk), 50'000'000, 2);
  for (uint64_t id = 0; id < 50; ++id) writer.add_document(chunk(id));
  writer.commit();
  disk->record_from_now();
  for (uint64_t id = 50; id < 100; ++id) writer.add_document(chunk(id));
  // Chunk 60 is added and deleted within the same commit, while 0 to 3 come from the earlier one.
  // The new set has 95 ids, and a state with the additions but without the deletes matches neither
  // set.
  writer.delete_query(ChunkIdQuery({0, 1, 2, 3, 60}));
  writer.commit();
  std::set<uint64_t> next = id_range(4, 100);
  next.erase(60);
  expect_previous_or_new(*disk, id_range(0, 50), next);
}

TEST(WriterCrashTest, ACrashAtAnySyncPointOfAMergeLeavesThePreviousOrTheNewCommit) {
  auto disk = std::make_shared<CrashDisk>();
  IndexWriter writer(crash_index(disk), 50'000'000, 1);
  for (uint64_t commit = 0; commit < 8; ++commit) {
    // Recording starts before the eighth commit, so the old set is 0 to 69. The merge that follows
    // must leave 0 to 79 unchanged throughout.
    if (commit == 7) disk->record_from_now();
    for (uint64_t id = 10 * commit; id < 10 * (commit + 1); ++id) writer.add_document(chunk(id));
    writer.commit();
  }
  ASSERT_TRUE(writer.wait_merging_threads(in_seconds(60)));
  const ManagedDirectory directory = ManagedDirectory::wrap(std::make_unique<CrashDirectory>(disk));
  // A single segment proves that the merge finished and was saved, so the recorded states cover
  // it.
  ASSERT_EQ(load_metas(directory, SegmentMetaInventory()).segments.size(), 1u) << "the merge did not end";
  expect_previous_or_new(*disk, id_range(0, 70), id_range(0, 80));
}

}  // namespace
}  // namespace kerrix
