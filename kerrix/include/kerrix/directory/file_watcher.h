// Polls one file (the index's "meta.json") every 500 ms on the thread
// "thread-kerrix-meta-file-watcher" and broadcasts to its subscribers when the CRC-32 of its
// lines (line ends excluded) changes. The first successful read after the thread starts
// always broadcasts. The thread starts with the first `watch` and ends within one pause
// after the watcher is destroyed.
//
// Thread safety: `watch` may be called from any thread.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "kerrix/directory/directory.h"
#include "kerrix/directory/watch_event_router.h"

namespace kerrix {

class FileWatcher {
 public:
  explicit FileWatcher(std::filesystem::path path);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Subscribes the callback and starts the thread on the first call. Never fails (failing
  // to start the thread is fatal).
  [[nodiscard]] WatchHandle watch(WatchCallback callback);

 private:
  enum State : int { kNotStarted = 0, kRunning = 1, kStopped = 2 };

  std::shared_ptr<const std::filesystem::path> path_;
  std::shared_ptr<WatchCallbackList> callbacks_;
  std::shared_ptr<std::atomic<int>> state_;
};

// CRC-32 of the content's lines without their line ends ("\n", or "\r\n"), fed one after
// another; nullopt when a line is not valid UTF-8. Moving line breaks does not change it.
[[nodiscard]] std::optional<uint32_t> crc_of_lines(std::span<const uint8_t> content);

}  // namespace kerrix
