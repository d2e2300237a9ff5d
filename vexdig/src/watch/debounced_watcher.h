// A recursive, debounced file watcher over Linux inotify.
//
// Every folder below a watched root gets a watch; folders created (or moved in) later get
// one as soon as their creation is seen, and are scanned so that entries made before their
// watch existed are reported as created. Folders removed or moved away lose their watches.
// A rename within the tree is a Remove of the old path and a Create of the new one.
//
// A thread of its own gathers the events and, every tick (75 ms), sends what has settled
// (no event for the path during the timeout, 300 ms) into the result channel. Kernel queue
// overflow and the exhaustion of the watch limit (ENOSPC) arrive as error results, never as
// silent loss. Destroying the watcher stops watching and joins its thread.
//
//   DebouncedWatcher watcher;
//   watcher.watch(root);
//   while (auto result = watcher.results().receive_for(std::chrono::seconds(1))) handle(*result);
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "watch/debounce_queue.h"
#include "watch/inotify_tree.h"
#include "watch/result_channel.h"
#include "watch/watch_event.h"

namespace vexdig {

class DebouncedWatcher {
 public:
  struct Options {
    std::chrono::milliseconds timeout{300};  // how long a path must be quiet before delivery
    std::chrono::milliseconds tick{75};      // how often settled paths are looked for
  };

  // Creates the inotify instance and starts the thread; throws vexdig::Error (with the
  // system's text) when it cannot.
  DebouncedWatcher() : DebouncedWatcher(Options{}) {}
  explicit DebouncedWatcher(Options options);
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // Watches the folder `root` (absolute) and everything below it. Throws vexdig::Error when
  // the root itself cannot be watched; a folder below it that cannot be is an error result.
  void watch(const std::filesystem::path& root);

  [[nodiscard]] ResultChannel<DebouncedResult>& results() { return results_; }

 private:
  void run();
  void read_events();

  Options options_;
  int inotify_fd_ = -1;
  int stop_fd_ = -1;  // eventfd that wakes the thread to end
  std::mutex mutex_;  // guards the queue and the tree
  DebounceQueue queue_;
  std::optional<InotifyTree> tree_;
  ResultChannel<DebouncedResult> results_;
  std::thread thread_;
};

}  // namespace vexdig
