/*
 * Gathers the events of a path in one map entry, restarts its quiet time with each new event, and
 * hands the entry out at the first tick that finds it quiet for the timeout. The caller supplies
 * the time and must keep calls from overlapping, as nothing here locks.
 */
#include "watch/debounce_queue.h"

#include <algorithm>
#include <utility>

namespace vexdig {

void DebounceQueue::add(EventKind kind, const std::filesystem::path& path, Clock::time_point now) {
  auto [entry, inserted] = pending_.try_emplace(path);
  Pending& pending = entry->second;
  if (inserted) {
    pending.path = path;
    pending.order = next_order_++;
  }
  // Drops a kind only when it repeats the last one: Modify, Modify, Remove becomes Modify, Remove,
  // while Modify, Remove, Modify stays whole.
  if (pending.kinds.empty() || pending.kinds.back() != kind) pending.kinds.push_back(kind);
  pending.last = now;
}

void DebounceQueue::add_error(WatchError error) {
  errors_.push_back(std::move(error));
}

std::vector<DebouncedResult> DebounceQueue::tick(Clock::time_point now) {
  std::vector<DebouncedResult> results;
  if (!errors_.empty()) results.emplace_back(std::exchange(errors_, {}));
  std::vector<Pending> settled;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->second.last >= timeout_) {
      settled.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (settled.empty()) return results;
  // The map yields entries sorted by path; this restores the order in which the paths were first
  // named.
  std::sort(settled.begin(), settled.end(), [](const Pending& a, const Pending& b) { return a.order < b.order; });
  std::vector<WatchEvent> events;
  for (const Pending& pending : settled) {
    for (const EventKind kind : pending.kinds) events.push_back({kind, {pending.path}});
  }
  results.emplace_back(std::move(events));
  return results;
}

}  // namespace vexdig
