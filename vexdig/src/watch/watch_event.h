// What the debounced watcher delivers: settled file-system events, or watch errors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vexdig {

enum class EventKind { Any, Access, Create, Modify, Remove, Other };

[[nodiscard]] std::string_view event_kind_name(EventKind kind);

struct WatchEvent {
  EventKind kind = EventKind::Any;
  std::vector<std::filesystem::path> paths;  // absolute, as registered below the watched root

  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

enum class WatchErrorKind {
  QueueOverflow,  // the kernel dropped events: some changes were not seen
  WatchLimit,     // no watch could be added (ENOSPC: the inotify watch limit is reached)
  Io,             // any other failure to watch a folder
};

struct WatchError {
  WatchErrorKind kind = WatchErrorKind::Io;
  std::string message;
  std::vector<std::filesystem::path> paths;

  friend bool operator==(const WatchError&, const WatchError&) = default;
};

// Debug form for logs: WatchError { kind: WatchLimit, message: "...", paths: ["/p/a"] }
[[nodiscard]] std::string debug_string(const WatchError& error);

// One delivery: the events that settled at one tick, or the errors met since the last one.
using DebouncedResult = std::variant<std::vector<WatchEvent>, std::vector<WatchError>>;

}  // namespace vexdig
