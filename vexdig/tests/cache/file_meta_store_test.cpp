/*
 * Exercises a store of per-file records against real files in temporary folders. A file is
 * recorded with its hash, size, modification second and chunk ids, and check_file later compares
 * the file on disk with that record. Tests therefore write content first and set the modification
 * time afterwards, since writing changes it. Saving and loading go through file_meta.json in the
 * given folder, and a loaded store has to behave like the saved one. The last two tests fork
 * children that are stopped during a save, then inspect the file from the parent.
 */
#include "cache/file_meta_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "cache/file_meta_json.h"
#include "common/error.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

// Converts from the system clock to the file clock, because last_write_time takes the latter and
// the two may have different epochs. Negative seconds give a time before 1970.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  fs::last_write_time(path,
                      fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds))));
}

// Returns an empty string when loading succeeds, so a matcher for a non-empty message then fails.
// The model "m" with 8 dimensions matches the JSON written by the caller, which keeps a model
// change out of these cases.
std::string load_error(const fs::path& dir) {
  try {
    (void)FileMetaStore::load_or_create(dir, "m", 8);
  } catch (const Error& error) {
    return error.what();
  }
  return "";
}

TEST(FileMetaStoreTest, MissingFileGivesAFreshStoreAndNothingIsWritten) {
  test_support::TempDir dir;
  const auto store = FileMetaStore::load_or_create(dir.path(), "minilm-l6", 384);
  EXPECT_EQ(store, FileMetaStore("minilm-l6", 384));
  EXPECT_EQ(store.version, 1u);
  EXPECT_FALSE(store.last_full_index.has_value());
  // Loading alone must not create the file; the save below does.
  EXPECT_FALSE(fs::exists(dir.path() / "file_meta.json"));
  store.save(dir.path());
  EXPECT_EQ(dir.read("file_meta.json"), encode_file_meta(store));
  EXPECT_EQ(FileMetaStore::load_or_create(dir.path(), "minilm-l6", 384), store);
  // Only the file itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(FileMetaStoreTest, ModelChangePrintsTheWarningAndForgets) {
  test_support::TempDir dir;
  const auto file = dir.write("a.rs", "fn a() {}\n");
  FileMetaStore old("minilm-l6", 384);
  old.update_file(file, {1, 2});
  old.save(dir.path());
  // The cases share one saved file and run in order. The matching model comes last and still finds
  // its record, which shows that the two mismatched loads before it left the file on disk
  // untouched.
  const std::pair<std::pair<const char*, std::uint64_t>, const char*> cases[] = {
      {{"bge-small", 384},
       "\xE2\x9A\xA0\xEF\xB8\x8F  Model changed (minilm-l6 -> bge-small), full re-index required\n"},
      {{"minilm-l6", 768},
       "\xE2\x9A\xA0\xEF\xB8\x8F  Model changed (minilm-l6 -> minilm-l6), full re-index required\n"},
      {{"minilm-l6", 384}, ""},
  };
  for (const auto& [model, line] : cases) {
    testing::internal::CaptureStdout();
    const auto store = FileMetaStore::load_or_create(dir.path(), model.first, model.second);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
    EXPECT_EQ(store.model_name, model.first);
    EXPECT_EQ(store.dimensions, model.second);
    // An empty expected line marks the matching case, where the one saved record survives; after a
    // warning the store starts with none.
    EXPECT_EQ(store.files.size(), *line == '\0' ? 1u : 0u);
  }
}

TEST(FileMetaStoreTest, UnreadableFiles) {
  test_support::TempDir dir;
  dir.write("file_meta.json", R"({"files": {}, "model_name": "m", "dimensions": 8, "version": 1, "version": 1})");
  EXPECT_THAT(load_error(dir.path()),
              testing::StartsWith("Failed to parse file metadata: duplicate field `version` at line 1"));
  dir.write("file_meta.json", R"({"files": {}, "model_name": "m", "dimensions": 8})");
  EXPECT_THAT(load_error(dir.path()),
              testing::StartsWith("Failed to parse file metadata: missing field `version` at line 1"));
  // An ordinary literal is needed here, since a raw string would keep the escape as text. The byte
  // 0xFF cannot occur in valid UTF-8.
  dir.write("file_meta.json", "{\"files\": {}, \"model_name\": \"\xFF\", \"dimensions\": 8, \"version\": 1}");
  EXPECT_THAT(load_error(dir.path()), testing::HasSubstr("not contain valid UTF-8"));
  // A folder in its place cannot be read: the system's error.
  fs::remove(dir.path() / "file_meta.json");
  dir.mkdir("file_meta.json");
  EXPECT_THAT(load_error(dir.path()), testing::HasSubstr("Is a directory"));
}

TEST(FileMetaStoreTest, CheckAndUpdate) {
  test_support::TempDir dir;
  const auto path = dir.write("src/a.rs", "fn a() {}\n");
  // A time far in the past lets the size and second settle a check. A file modified in the second
  // it was recorded would have its content read instead.
  set_mtime(path, 1'600'000'000);
  FileMetaStore store("m", 8);

  EXPECT_TRUE(store.check_file(path).changed);  // never recorded
  EXPECT_TRUE(store.check_file(path).old_chunk_ids.empty());
  store.update_file(path, {3, 9});
  const FileMeta& meta = store.files.at(path.string());
  EXPECT_EQ(meta.mtime, 1'600'000'000u);
  EXPECT_EQ(meta.size, 10u);
  // The count comes from the two ids passed in, not from the file.
  EXPECT_EQ(meta.chunk_count, 2u);
  EXPECT_EQ(meta.hash, file_content_hash(path));
  EXPECT_FALSE(store.check_file(path).changed);

  // Same size and second, other content: not read, so reported unchanged.
  dir.write("src/a.rs", "fn b() {}\n");
  // Writing moved the modification time to the present, so it is put back to match the record.
  set_mtime(path, 1'600'000'000);
  EXPECT_FALSE(store.check_file(path).changed);
  // Touched with the original content: the hash decides, every time until updated.
  dir.write("src/a.rs", "fn a() {}\n");
  set_mtime(path, 1'600'000'100);
  EXPECT_FALSE(store.check_file(path).changed);
  EXPECT_FALSE(store.check_file(path).changed);
  // A check leaves the record alone: the stored second is still the old one, so the second check
  // above had to go to the hash again.
  EXPECT_EQ(store.files.at(path.string()).mtime, 1'600'000'000u);
  // Changed: the old ids come back.
  dir.write("src/a.rs", "fn changed() {}\n");
  const FileCheck check = store.check_file(path);
  EXPECT_TRUE(check.changed);
  EXPECT_EQ(check.old_chunk_ids, (std::vector<std::uint32_t>{3, 9}));

  // Deleted: the test fails; removal gives the old record once.
  fs::remove(path);
  EXPECT_THROW((void)store.check_file(path), Error);
  EXPECT_THROW(store.update_file(path, {1}), Error);
  // The failed update must leave the earlier record whole, because its chunk ids are still needed
  // for the removal that follows.
  EXPECT_EQ(store.files.at(path.string()).chunk_ids, (std::vector<std::uint32_t>{3, 9}));
  const auto removed = store.remove_file(path);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->chunk_ids, (std::vector<std::uint32_t>{3, 9}));
  EXPECT_FALSE(store.remove_file(path).has_value());
}

// A file recorded within the second it was last modified may be rewritten with the same
// size in that second; its content decides, in this store and in one loaded from its save.
TEST(FileMetaStoreTest, RewritesWithinTheRecordedSecondAreSeen) {
  test_support::TempDir dir;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const auto recent = dir.write("recent.rs", "fn a() {}\n");
  const auto old = dir.write("old.rs", "fn a() {}\n");
  set_mtime(recent, now);
  set_mtime(old, now - 100);
  FileMetaStore store("m", 8);
  store.update_file(recent, {1});
  store.update_file(old, {2});
  store.save(dir.path());

  // Both rewrites keep the length at 10 bytes and restore the recorded seconds, so only the
  // content can tell the new files from the old.
  const auto rewrite = [&] {
    dir.write("recent.rs", "fn b() {}\n");
    dir.write("old.rs", "fn b() {}\n");
    set_mtime(recent, now);
    set_mtime(old, now - 100);
  };
  // Unchanged content is still unchanged.
  EXPECT_FALSE(store.check_file(recent).changed);
  rewrite();
  // The list holds a copy of the live store and one loaded from the save made before the rewrite.
  // The second passes only if the save also carries which files were recorded too soon after their
  // change.
  for (const FileMetaStore& s : {store, FileMetaStore::load_or_create(dir.path(), "m", 8)}) {
    const FileCheck check = s.check_file(recent);
    EXPECT_TRUE(check.changed);
    EXPECT_EQ(check.old_chunk_ids, (std::vector<std::uint32_t>{1}));
    // Modified long before it was read: the second and size decide, unread.
    EXPECT_FALSE(s.check_file(old).changed);
  }

  // Recorded again long after its last change, or removed: back to the cheap check.
  set_mtime(recent, now - 100);
  // Updating with a modification time 100 seconds back ends the special treatment, so the
  // same-sized rewrite below goes unnoticed again.
  store.update_file(recent, {3});
  dir.write("recent.rs", "fn c() {}\n");
  set_mtime(recent, now - 100);
  EXPECT_FALSE(store.check_file(recent).changed);
  (void)store.remove_file(recent);
  // The other file is still recorded at this point, so an empty set also shows that a file with an
  // old modification time was never put in it.
  EXPECT_TRUE(store.recent.empty());
  // Facts without content (an unreadable file) stay until they change.
  set_mtime(recent, now);
  // The modification time is the current second, yet there is no content hash to compare with, so
  // matching size and time must be enough to report no change.
  store.record_file(recent, unread_file_snapshot(recent), {});
  EXPECT_FALSE(store.check_file(recent).changed);
}

TEST(FileMetaStoreTest, SnapshotsRecordTheBytesTheyRead) {
  test_support::TempDir dir;
  const auto path = dir.write("a.rs", "abc");
  set_mtime(path, 1'600'000'000);
  const FileSnapshot snapshot = read_file_snapshot(path);
  EXPECT_EQ(snapshot.bytes, "abc");
  EXPECT_EQ(snapshot.hash, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(snapshot.mtime, 1'600'000'000u);
  EXPECT_EQ(snapshot.size, 3u);

  // Recorded after the file changed again: the record is the snapshot's, so the newer
  // content still looks changed.
  dir.write("a.rs", "abcdef");
  FileMetaStore store("m", 8);
  store.record_file(path, snapshot, {4});
  // The fields are hash, modification second, size, chunk count and chunk ids. The size stays 3
  // although the file now holds 6 bytes.
  EXPECT_EQ(store.files.at(path.string()), (FileMeta{snapshot.hash, 1'600'000'000u, 3, 1, {4}}));
  EXPECT_TRUE(store.check_file(path).changed);

  struct Case {
    fs::path path;
    std::string error;
  };
  for (const Case& c : {Case{dir.path(), "Is a directory (os error 21)"},
                        Case{dir.path() / "missing", "No such file or directory (os error 2)"}}) {
    try {
      (void)read_file_snapshot(c.path);
      // Reached only if the read did not throw.
      ADD_FAILURE() << c.path;
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
}

TEST(FileMetaStoreTest, KeysAreThePathTextAsGiven) {
  test_support::TempDir dir;
  dir.write("src/a.rs", "x");
  const fs::path saved = fs::current_path();
  // The working directory belongs to the whole process, so it is restored below before the
  // temporary folder goes away.
  fs::current_path(dir.path());
  FileMetaStore store("m", 8);
  store.update_file("./src/a.rs", {1});
  // Both spellings name the same file, but keys are not normalized, so the one without "./" has no
  // record and counts as changed.
  EXPECT_TRUE(store.check_file("src/a.rs").changed);
  EXPECT_FALSE(store.check_file("./src/a.rs").changed);
  fs::current_path(saved);
  EXPECT_EQ(file_meta_key(fs::path("a/\xFF.rs")), "a/\xFF.rs");  // the bytes exactly, not the lossy text
}

TEST(FileMetaStoreTest, HashesAndTimes) {
  test_support::TempDir dir;
  EXPECT_EQ(file_content_hash(dir.write("empty", "")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(file_content_hash(dir.write("abc", "abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto before = dir.write("old", "x");
  set_mtime(before, -10);
  // Times are held as unsigned seconds, so one before 1970 is an error rather than a huge wrapped
  // number.
  EXPECT_THROW((void)file_mtime_secs(before), Error);
  EXPECT_THROW((void)file_content_hash(dir.path() / "missing"), Error);
  FileMetaStore store("m", 8);
  const auto start = static_cast<std::uint64_t>(std::time(nullptr));
  store.mark_full_index();
  ASSERT_TRUE(store.last_full_index.has_value());
  EXPECT_GE(*store.last_full_index, start);
  // Five seconds of slack cover a clock tick or a slow machine between the two readings.
  EXPECT_LE(*store.last_full_index, start + 5);
}

// Builds records directly, with no files behind them. The generation is stored as the modification
// second, so stores of different generations differ in every record. The hashes alone make 3000 *
// 64 = 192,000 bytes, which gives a save a long write to be interrupted in.
FileMetaStore large_store(std::uint64_t generation) {
  FileMetaStore store("m", 8);
  for (std::uint32_t i = 0; i < 3000; ++i) {
    store.files["./src/file" + std::to_string(i) + ".rs"] = {std::string(64, 'f'), generation, i, 1, {i}};
  }
  return store;
}

// A process killed at any moment of a save leaves the old or the new file, never a mix.
TEST(FileMetaStoreTest, KilledDuringSaveLeavesAReadableFile) {
  test_support::TempDir dir;
  FileMetaStore first("m", 8);
  // Puts a valid, empty store in place first, so a child killed before finishing its first save
  // still leaves something to load.
  first.save(dir.path());
  std::mt19937 rng(7);
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no exit, so the child never returns into the test runner; only the kill ends
      // it.
      for (std::uint64_t generation = 0;; ++generation) large_store(generation).save(dir.path());
    }
    // Waits between 2 and 32 milliseconds, so the kills land at different points of the save. The
    // fixed seed repeats the same delays on each run.
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto loaded = FileMetaStore::load_or_create(dir.path(), "m", 8);
    // Either the initial empty store or a full one is acceptable; a count in between would mean a
    // mixed file. A file that cannot be parsed makes the load above throw, which fails the test
    // too.
    EXPECT_TRUE(loaded.files.empty() || loaded.files.size() == 3000u) << "round " << round;
  }
}

// The file-size limit stops a save in the middle of its write: the process is killed
// (SIGXFSZ), or, with the signal ignored, the write fails. Either way the old file stays.
TEST(FileMetaStoreTest, SaveStoppedMidWriteKeepsTheOldFile) {
  test_support::TempDir dir;
  const FileMetaStore old = large_store(1);
  old.save(dir.path());
  const std::string old_text = dir.read("file_meta.json");
  // The later stores hold the same 3000 records, so their saves reach this limit about a third of
  // the way through.
  const rlim_t limit = old_text.size() / 3;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit small{limit, limit};
    // The default action of SIGXFSZ dumps core; a zero limit keeps that file from being left
    // behind.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    ::setrlimit(RLIMIT_FSIZE, &small);
    large_store(2).save(dir.path());
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(dir.read("file_meta.json"), old_text);

  const pid_t failing = ::fork();
  ASSERT_GE(failing, 0);
  if (failing == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit small{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The exit status tells the parent what happened: 3 for the expected message, 4 for another
    // Error, 0 for a save that returned. Using _exit keeps the child from running the parent's
    // destructors or the remaining tests.
    try {
      large_store(3).save(dir.path());
    } catch (const Error& error) {
      ::_exit(std::string(error.what()).find("File too large") != std::string::npos ? 3 : 4);
    }
    ::_exit(0);
  }
  ::waitpid(failing, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(dir.read("file_meta.json"), old_text);
  EXPECT_EQ(FileMetaStore::load_or_create(dir.path(), "m", 8), old);
}

}  // namespace
}  // namespace vexdig
