// The watches of one inotify instance over folder trees, and the reading of its raw events
// into debounce-queue entries: creations (with new folders watched and scanned), writes,
// removals and moves (new folders watched, removed or moved-away ones dropped), and queue
// overflow and watch failures as errors. Not thread-safe: its owner serialises calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "watch/debounce_queue.h"

namespace vexdig {

class InotifyTree {
 public:
  // `inotify_fd` stays owned by the caller and must outlive the tree; events go into `queue`.
  InotifyTree(int inotify_fd, DebounceQueue& queue) : fd_(inotify_fd), queue_(queue) {}

  // Watches `root` and every folder below it; throws vexdig::Error when `root` itself
  // cannot be watched. Folders below that cannot be are error entries.
  void add_root(const std::filesystem::path& root, DebounceQueue::Clock::time_point now);

  // Takes one raw event (watch descriptor, mask, name; IN_Q_OVERFLOW has descriptor -1).
  void handle(int wd, std::uint32_t mask, std::string_view name, DebounceQueue::Clock::time_point now);

  [[nodiscard]] std::size_t watched_folders() const { return folders_.size(); }

 private:
  // Returns false when `top` itself could not be watched (errno set).
  bool watch_tree(const std::filesystem::path& top, bool report, DebounceQueue::Clock::time_point now);
  void unwatch_tree(const std::filesystem::path& top);
  void report_failure(const std::filesystem::path& folder, int error);

  int fd_;
  DebounceQueue& queue_;
  std::unordered_map<int, std::filesystem::path> folders_;  // watch descriptor -> folder
  std::vector<std::filesystem::path> roots_;
};

}  // namespace vexdig
