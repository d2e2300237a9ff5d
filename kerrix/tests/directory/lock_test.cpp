/*
 * Exercises the locks of MmapDirectory inside one process, between processes and between threads.
 * A DirectoryLock holds its lock until it is destroyed, so the tests control release through
 * scopes and an optional. Contention on the writer lock is reported at once as LockBusy, whereas
 * the meta lock makes the caller wait. The external flock command plays the other process, which
 * works because both sides lock the same file in the same way.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kerrix/directory/directory_error.h"
#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/mmap_directory.h"
#include "test_support/run_command.h"
#include "test_support/temp_dir.h"

// POSIX leaves this declaration to the program; posix_spawnp below needs it to pass on the
// environment, including PATH.
extern char** environ;

namespace kerrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Probing a free lock really takes it, and the guard gives it back on return. Use this with
// non-blocking locks, since a blocking one would wait for its holder instead of returning true.
bool is_busy(const MmapDirectory& directory, const Lock& lock) {
  try {
    const DirectoryLock held = directory.acquire_lock(lock);
    return false;
  } catch (const LockError& error) {
    EXPECT_EQ(error.kind(), LockError::Kind::LockBusy);
    return true;
  }
}

TEST(LockTest, WriterLockIsExclusiveWithinTheProcess) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  {
    const DirectoryLock first = directory.acquire_lock(INDEX_WRITER_LOCK);
    EXPECT_TRUE(is_busy(directory, INDEX_WRITER_LOCK));
    // A directory object opened separately on the same folder must be refused too, so the
    // exclusion cannot live in one object's state.
    EXPECT_TRUE(is_busy(MmapDirectory::open(dir.path()), INDEX_WRITER_LOCK));
  }
  EXPECT_FALSE(is_busy(directory, INDEX_WRITER_LOCK));
  // The lock file stays, empty.
  EXPECT_EQ(fs::file_size(dir.path() / ".kerrix-writer.lock"), 0u);
}

TEST(LockTest, WriterLockIsExclusiveAcrossProcesses) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  const std::string lock_file = (dir.path() / ".kerrix-writer.lock").string();
  {
    const DirectoryLock held = directory.acquire_lock(INDEX_WRITER_LOCK);
    // With --nonblock, flock exits with 1 when the lock is taken. Otherwise it runs "true" and
    // exits with 0, as expected after the scope ends.
    EXPECT_EQ(test_support::run_command({"flock", "--nonblock", lock_file, "true"}).status, 1);
  }
  EXPECT_EQ(test_support::run_command({"flock", "--nonblock", lock_file, "true"}).status, 0);

  // Another process holds it: we get LockBusy until that process ends.
  // --no-fork: the process that holds the lock is the one we kill.
  const char* argv[] = {"flock", "--no-fork", lock_file.c_str(), "sleep", "30", nullptr};
  pid_t holder = 0;
  // posix_spawnp returns an error number directly, and 0 means the process was started.
  ASSERT_EQ(posix_spawnp(&holder, "flock", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  bool busy = false;
  // The child needs time to start and take the lock, so the state is polled: up to 200 tries with
  // 10 ms pauses, about 2 seconds.
  for (int i = 0; i < 200 && !busy; ++i) {
    busy = is_busy(directory, INDEX_WRITER_LOCK);
    if (!busy) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(busy);
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // waitpid has returned, so the kernel has closed the dead process's descriptors and dropped the
  // lock with them.
  EXPECT_FALSE(is_busy(directory, INDEX_WRITER_LOCK));
}

TEST(LockTest, BlockingMetaLockWaitsForTheHolder) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  std::atomic<bool> acquired = false;
  // The optional lets the lock be released in the middle of the test, before the end of the scope.
  std::optional<DirectoryLock> held(directory.acquire_lock(META_LOCK));
  std::thread waiter([&] {
    const DirectoryLock lock = directory.acquire_lock(META_LOCK);
    acquired = true;
  });
  std::this_thread::sleep_for(150ms);
  // A waiter that starts late also leaves the flag false, so a slow machine cannot make this check
  // fail.
  EXPECT_FALSE(acquired);
  // Must come before join: the waiter cannot finish while this lock is held, and joining first
  // would hang.
  held.reset();
  waiter.join();
  EXPECT_TRUE(acquired);
}

TEST(LockTest, LockFileThatCannotBeCreatedIsAnIoError) {
  test_support::TempDir dir;
  const MmapDirectory directory = MmapDirectory::open(dir.path());
  try {
    (void)directory.acquire_lock(Lock{"missing/folder.lock", true});
    FAIL() << "expected a LockError";
  } catch (const LockError& error) {
    EXPECT_EQ(error.kind(), LockError::Kind::IoError);
  }
}

}  // namespace
}  // namespace kerrix
