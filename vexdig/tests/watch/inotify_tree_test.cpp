/*
 * Checks the folder watcher's bookkeeping against real kernel events while the test decides when
 * they are delivered. Changes made in a temporary directory queue up on the inotify descriptor,
 * pump() hands them to the tree, the tree feeds the debounce queue, and settled_events() takes the
 * results out. A change on disk therefore has to be followed by pump() before watch counts or
 * events are checked.
 */
#include "watch/inotify_tree.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include "common/error.h"
#include "test_support/temp_dir.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;
using Clock = DebounceQueue::Clock;
using namespace std::chrono_literals;

// A real inotify instance whose events the test feeds to the tree by hand.
class InotifyTreeTest : public testing::Test {
 protected:
  // The tree is built from the descriptor and the queue, so both must stay declared ahead of it:
  // members are built in declaration order.
  InotifyTreeTest() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), queue_(300ms), tree_(fd_, queue_) {}
  ~InotifyTreeTest() override { ::close(fd_); }

  // Hands every queued raw event to the tree.
  void pump() {
    pollfd poll_fd{fd_, POLLIN, 0};
    alignas(inotify_event) char buffer[16384];
    // Ends once 50 ms pass without an event. Polling again after each read matters because
    // handling a new folder adds watches, which can bring further events.
    while (::poll(&poll_fd, 1, 50) > 0) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return;
      for (ssize_t offset = 0; offset < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // A len of 0 means the event carries no name, as when it concerns the watched folder
        // itself.
        tree_.handle(event->wd, event->mask, event->len ? event->name : "", Clock::now());
        // Records vary in length: the name, padding included, takes len bytes after the fixed
        // header.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::vector<WatchEvent> settled_events() {
    std::vector<WatchEvent> events;
    // An hour ahead is far past the 300 ms window, so pending events settle without sleeping.
    for (auto& result : queue_.tick(Clock::now() + 1h)) {
      if (auto* batch = std::get_if<std::vector<WatchEvent>>(&result))
        events.insert(events.end(), batch->begin(), batch->end());
    }
    return events;
  }

  test_support::TempDir dir_;
  int fd_;
  DebounceQueue queue_;
  InotifyTree tree_;
};

TEST_F(InotifyTreeTest, NewFoldersAreWatchedAndScannedRemovedOnesDropped) {
  dir_.mkdir("existing/inner");
  tree_.add_root(dir_.path(), Clock::now());
  // The root, existing and existing/inner.
  EXPECT_EQ(tree_.watched_folders(), 3u);

  // A tree made before its first event is read: the scan reports what the events could not.
  dir_.write("new/deeper/f.rs", "x");
  pump();
  EXPECT_EQ(tree_.watched_folders(), 5u);
  const auto created = settled_events();
  EXPECT_NE(std::find(created.begin(), created.end(), WatchEvent{EventKind::Create, {dir_.path() / "new/deeper/f.rs"}}),
            created.end());

  // Moving a folder: removal of the old path, creation of the new one, watches follow.
  fs::rename(dir_.path() / "new", dir_.path() / "moved");
  pump();
  // The two moved folders are neither lost nor counted twice.
  EXPECT_EQ(tree_.watched_folders(), 5u);
  const auto moved = settled_events();
  EXPECT_NE(std::find(moved.begin(), moved.end(), WatchEvent{EventKind::Remove, {dir_.path() / "new"}}), moved.end());
  EXPECT_NE(std::find(moved.begin(), moved.end(), WatchEvent{EventKind::Create, {dir_.path() / "moved/deeper/f.rs"}}),
            moved.end());
  // Only a watch that now maps to the new path can report this file under moved/.
  dir_.write("moved/deeper/g.rs", "y");
  pump();
  const auto written = settled_events();
  EXPECT_NE(
      std::find(written.begin(), written.end(), WatchEvent{EventKind::Create, {dir_.path() / "moved/deeper/g.rs"}}),
      written.end());

  fs::remove_all(dir_.path() / "moved");
  pump();
  EXPECT_EQ(tree_.watched_folders(), 3u);
  fs::remove_all(dir_.path() / "existing");
  pump();
  EXPECT_EQ(tree_.watched_folders(), 1u);
}

TEST_F(InotifyTreeTest, OverflowIsAnError) {
  tree_.add_root(dir_.path(), Clock::now());
  // The kernel reports a full queue with descriptor -1, since the loss belongs to no single watch.
  tree_.handle(-1, IN_Q_OVERFLOW, "", Clock::now());
  // No time is added here: an error must come out without waiting for the window.
  const auto results = queue_.tick(Clock::now());
  ASSERT_EQ(results.size(), 1u);
  const auto* errors = std::get_if<std::vector<WatchError>>(&results[0]);
  ASSERT_NE(errors, nullptr);
  EXPECT_EQ(errors->at(0).kind, WatchErrorKind::QueueOverflow);
  EXPECT_EQ(errors->at(0).paths, std::vector<fs::path>{dir_.path()});
}

TEST_F(InotifyTreeTest, MissingRootThrows) {
  EXPECT_THROW(tree_.add_root(dir_.path() / "missing", Clock::now()), Error);
}

}  // namespace
}  // namespace vexdig
