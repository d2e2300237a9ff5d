// The subscribers of a watched file: weak references to shared callbacks, so the list never
// keeps a callback alive. A broadcast calls every live callback once, in subscription order
// (after pruning), on a new "watch-callbacks" thread.
//
//   WatchCallbackList list;
//   WatchHandle handle = list.subscribe(WatchCallback([] { reload(); }));
//   std::move(list.broadcast()).wait();
//
// Thread safety: subscribe and broadcast may be called from any thread; callbacks are never
// called while the list lock is held.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "kerrix/directory/directory.h"
#include "kerrix/future_result.h"

namespace kerrix {

class WatchCallbackList {
 public:
  [[nodiscard]] WatchHandle subscribe(WatchCallback callback);
  // Collects the live callbacks (a dead entry is replaced by the last one) and calls them on
  // a new thread. The result completes when all returned; it fails with SystemError "One of
  // the callback panicked." when a callback throws (the later ones are then not called).
  [[nodiscard]] FutureResult<void> broadcast();
  // Entries in the list, live or not yet pruned.
  [[nodiscard]] size_t num_entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<const WatchCallback>> callbacks_;
};

}  // namespace kerrix
