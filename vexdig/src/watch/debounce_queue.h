// The debouncing of watch events, apart from any thread or clock: events go in with their
// time, and each tick gives what has settled. A path settles when no event has named it
// for the timeout; all paths that settled by one tick are delivered together, each with its
// distinct event kinds in order (a write then a removal: Modify, Remove). Errors are
// delivered at the next tick, before the events.
//
//   DebounceQueue queue(std::chrono::milliseconds(300));
//   queue.add(EventKind::Modify, "/p/a.rs", now);
//   for (auto& result : queue.tick(now + 300ms)) send(std::move(result));
#pragma once

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <map>
#include <vector>

#include "watch/watch_event.h"

namespace vexdig {

class DebounceQueue {
 public:
  using Clock = std::chrono::steady_clock;

  explicit DebounceQueue(Clock::duration timeout) : timeout_(timeout) {}

  void add(EventKind kind, const std::filesystem::path& path, Clock::time_point now);
  void add_error(WatchError error);

  // The results due at `now`: first the pending errors (if any), then the settled events (if any).
  [[nodiscard]] std::vector<DebouncedResult> tick(Clock::time_point now);

  [[nodiscard]] bool empty() const { return pending_.empty() && errors_.empty(); }

 private:
  struct Pending {
    std::filesystem::path path;
    std::vector<EventKind> kinds;
    Clock::time_point last;
    std::uint64_t order;  // when the path was first named
  };

  Clock::duration timeout_;
  std::map<std::filesystem::path, Pending> pending_;
  std::vector<WatchError> errors_;
  std::uint64_t next_order_ = 0;
};

}  // namespace vexdig
