/*
 * Watches one file by polling it from a detached thread and tells subscribers when the checksum of
 * its lines changes. The first watch() starts the thread, later ones only subscribe. The thread
 * holds its own shared pointers to the path, the callbacks and the state, so it may outlive the
 * watcher. The destructor only sets the state; the thread sees that at its next check and ends.
 */
#include "kerrix/directory/file_watcher.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "kerrix/named_thread.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/fatal.h"
#include "kerrix_common/utf8.h"
#include "logging/log.h"

namespace kerrix {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(500);
constexpr const char* kFileWatcherLogTarget = "kerrix::directory::file_watcher";

// The whole file; nullopt with `open_error` set when it cannot be opened, nullopt alone
// when a read fails.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path,
                                              std::optional<kerrix_common::IoError>& open_error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    open_error = kerrix_common::IoError::from_errno(errno);
    return std::nullopt;
  }
  std::vector<uint8_t> content;
  uint8_t buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.insert(content.end(), buffer, buffer + n);
  }
  ::close(fd);
  return content;
}

void poll(const std::filesystem::path& path, WatchCallbackList& callbacks, const std::atomic<int>& state) {
  // Empty at first, so the first content that can be read counts as a change and is broadcast.
  std::optional<uint32_t> last_crc;
  while (state.load() == 1) {
    std::optional<kerrix_common::IoError> open_error;
    const auto content = read_file(path, open_error);
    if (open_error) {
      logging::warn(kFileWatcherLogTarget, "Failed to open meta file {}: {}", kerrix_common::quoted(path.string()),
                    open_error->debug_string());
    } else if (content) {
      const auto crc = crc_of_lines(*content);
      // Content that is not UTF-8 has no checksum; last_crc then stays as it is and the next round
      // looks again.
      if (crc && crc != last_crc) {
        logging::info(kFileWatcherLogTarget, "Meta file {} was modified", kerrix_common::quoted(path.string()));
        try {
          // Waiting here keeps two broadcasts from overlapping; no polling happens until the
          // callbacks are done.
          std::move(callbacks.broadcast()).wait();
        } catch (const std::exception&) {
          // A failed broadcast changes nothing; the next change broadcasts again.
        }
        last_crc = crc;
      }
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace

// Line ends do not enter the checksum: "a\r\nb\n" and "a\nb" give the same value.
std::optional<uint32_t> crc_of_lines(std::span<const uint8_t> content) {
  uLong crc = crc32(0, nullptr, 0);
  while (!content.empty()) {
    size_t end = 0;
    while (end < content.size() && content[end] != '\n') ++end;
    auto line = content.first(end);
    // Only a '\r' directly before a '\n' belongs to the line end; one at the end of an
    // unterminated last line is kept.
    if (end < content.size() && !line.empty() && line.back() == '\r') line = line.first(line.size() - 1);
    if (!kerrix_common::is_valid_utf8(line)) return std::nullopt;
    crc = crc32(crc, line.data(), static_cast<uInt>(line.size()));
    content = content.subspan(end < content.size() ? end + 1 : end);
  }
  return static_cast<uint32_t>(crc);
}

FileWatcher::FileWatcher(std::filesystem::path path)
    : path_(std::make_shared<const std::filesystem::path>(std::move(path))),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<std::atomic<int>>(kNotStarted)) {}

FileWatcher::~FileWatcher() {
  state_->store(kStopped);
}

WatchHandle FileWatcher::watch(WatchCallback callback) {
  // Subscribing before the thread starts lets its first round reach this callback.
  WatchHandle handle = callbacks_->subscribe(std::move(callback));
  int expected = kNotStarted;
  // The exchange succeeds for one caller only, so concurrent calls start a single thread.
  if (state_->compare_exchange_strong(expected, kRunning)) {
    try {
      spawn_named_thread("thread-kerrix-meta-file-watcher", [path = path_, callbacks = callbacks_, state = state_] {
        poll(*path, *callbacks, *state);
      }).detach();
    } catch (const std::system_error&) {
      kerrix_common::fatal("Failed to spawn meta file watcher thread");
    }
  }
  return handle;
}

}  // namespace kerrix
