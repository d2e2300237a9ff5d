/*
 * Runs the watcher against real folders and real time. Each test starts watching a temporary
 * folder, mostly changes files in it, and gathers results until the expected ones have arrived or
 * a time limit passes. Events of one change may be spread over several results, so the helpers
 * search all deliveries for a kind and path. The test of the watch limit runs in a child process,
 * which reports through its exit code.
 */
#include "watch/debounced_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "common/error.h"

#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The arrival time is kept so that a test can measure the delay since its last write.
struct Delivery {
  Clock::time_point at;
  DebouncedResult result;
};

// Every result that arrives until `done` says enough or `limit` passes.
template <typename Done>
std::vector<Delivery> collect(DebouncedWatcher& watcher, Done done, std::chrono::milliseconds limit = 5000ms) {
  std::vector<Delivery> deliveries;
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    // Waiting in slices of 50 ms lets the loop check the deadline even when nothing arrives.
    auto result = watcher.results().receive_for(50ms);
    if (!result) continue;
    deliveries.push_back({Clock::now(), std::move(*result)});
    if (done(deliveries)) break;
  }
  return deliveries;
}

bool names(const Delivery& delivery, EventKind kind, const fs::path& path) {
  const auto* events = std::get_if<std::vector<WatchEvent>>(&delivery.result);
  // An error result names no events.
  if (events == nullptr) return false;
  for (const auto& event : *events) {
    if (event.kind == kind && std::find(event.paths.begin(), event.paths.end(), path) != event.paths.end()) return true;
  }
  return false;
}

bool any_names(const std::vector<Delivery>& deliveries, EventKind kind, const fs::path& path) {
  return std::any_of(deliveries.begin(), deliveries.end(), [&](const Delivery& d) { return names(d, kind, path); });
}

void append(const fs::path& path, std::string_view text) {
  // The stream is closed on return, so each call reaches the file at once as a write of its own.
  std::ofstream out(path, std::ios::app);
  out << text;
}

TEST(DebouncedWatcherTest, BurstOfWritesSettlesIntoOneBatch) {
  test_support::TempDir dir;
  const fs::path file = dir.write("a.rs", "fn a() {}\n");
  DebouncedWatcher watcher;
  watcher.watch(dir.path());
  Clock::time_point last_write;
  for (int i = 0; i < 5; ++i) {
    append(file, "// more\n");
    last_write = Clock::now();
    // Pauses of 20 ms are far below the 300 ms a path needs to settle, so each write starts the
    // wait anew.
    std::this_thread::sleep_for(20ms);
  }
  const auto first = collect(watcher, [](const auto& d) { return !d.empty(); });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(names(first[0], EventKind::Modify, file));
  EXPECT_GE(first[0].at - last_write, 300ms);  // never before the path has settled
  // Nothing more follows for the burst.
  EXPECT_TRUE(collect(
                  watcher, [](const auto&) { return true; }, 600ms)
                  .empty());
}

TEST(DebouncedWatcherTest, FilesOfANewTreeAreSeen) {
  test_support::TempDir dir;
  DebouncedWatcher watcher;
  watcher.watch(dir.path());
  fs::create_directories(dir.path() / "a/b/c");
  { std::ofstream(dir.path() / "a/b/c/f.rs") << "x\n"; }
  const fs::path file = dir.path() / "a/b/c/f.rs";
  // The file may be written before its new folder is being watched, so either kind counts as
  // having seen it.
  const auto deliveries = collect(watcher, [&](const auto& d) {
    return any_names(d, EventKind::Create, file) || any_names(d, EventKind::Modify, file);
  });
  EXPECT_TRUE(any_names(deliveries, EventKind::Create, file) || any_names(deliveries, EventKind::Modify, file));
}

TEST(DebouncedWatcherTest, RenameIsRemovalAndCreation) {
  test_support::TempDir dir;
  const fs::path old_path = dir.write("old.rs", "x\n");
  const fs::path new_path = dir.path() / "new.rs";
  DebouncedWatcher watcher;
  watcher.watch(dir.path());
  fs::rename(old_path, new_path);
  // Removal and creation may come in different results, so collecting goes on until both are
  // there.
  const auto deliveries = collect(watcher, [&](const auto& d) {
    return any_names(d, EventKind::Remove, old_path) && any_names(d, EventKind::Create, new_path);
  });
  EXPECT_TRUE(any_names(deliveries, EventKind::Remove, old_path));
  EXPECT_TRUE(any_names(deliveries, EventKind::Create, new_path));
}

TEST(DebouncedWatcherTest, MissingRootThrowsAndDestructionIsClean) {
  test_support::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    // Each round destroys a watcher right after it started watching. The failed call before that
    // must leave it usable.
    DebouncedWatcher watcher({.timeout = 10ms, .tick = 5ms});
    EXPECT_THROW(watcher.watch(dir.path() / "missing"), Error);
    watcher.watch(dir.path());
  }
}

// In a user namespace of its own the watch limit can be lowered for this process alone:
// folders beyond it must come as WatchLimit errors.
TEST(DebouncedWatcherTest, WatchLimitIsAnErrorResult) {
  test_support::TempDir dir;
  for (const char* sub : {"a", "b", "c", "d", "e"}) dir.mkdir(sub);
  // The child takes the new namespace and the lowered limit with it, so the test process keeps its
  // own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Read before unshare: in the new namespace the ids have no mapping yet and would read as the
    // overflow id.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    // Code 77 means that the setup is impossible here, and the parent turns it into a skip. _exit
    // leaves the child without running the exit handlers inherited from the parent.
    if (::unshare(CLONE_NEWUSER) != 0) ::_exit(77);
    const auto write_file = [](const char* path, const std::string& text) {
      const int fd = ::open(path, O_WRONLY);
      // The text must go out in a single write, since the kernel accepts one write to an id map.
      const bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
      if (fd >= 0) ::close(fd);
      return ok;
    };
    // Without privileges, gid_map can be written only after setgroups is denied.
    write_file("/proc/self/setgroups", "deny");
    // For user 1000 the line is "0 1000 1": id 0 inside stands for 1000 outside, for one id.
    if (!write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") ||
        !write_file("/proc/sys/user/max_inotify_watches", "3")) {
      ::_exit(77);
    }
    DebouncedWatcher watcher;
    watcher.watch(dir.path());
    const auto deliveries = collect(
        watcher, [](const auto& d) { return !d.empty(); }, 3000ms);
    // Codes 1 to 4 tell the failures apart: no result, no errors in the first result, a wrong
    // kind, a wrong count.
    if (deliveries.empty()) ::_exit(1);
    const auto* errors = std::get_if<std::vector<WatchError>>(&deliveries[0].result);
    if (errors == nullptr || errors->empty()) ::_exit(2);
    for (const auto& error : *errors) {
      if (error.kind != WatchErrorKind::WatchLimit) ::_exit(3);
    }
    ::_exit(errors->size() == 3 ? 0 : 4);  // the root and two folders fit; three do not
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "user namespaces are not available here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace vexdig
