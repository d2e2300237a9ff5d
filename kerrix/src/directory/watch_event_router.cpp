/*
 * Keeps weak references to watch callbacks and runs the live ones on a separate thread at each
 * broadcast. A callback stays subscribed as long as its WatchHandle keeps it alive. The live ones
 * are collected under the mutex but called outside it, so a callback may itself subscribe.
 */
#include "kerrix/directory/watch_event_router.h"

#include "kerrix/named_thread.h"
#include "logging/log.h"

namespace kerrix {

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<const WatchCallback>(std::move(callback));
  std::lock_guard lock(mutex_);
  callbacks_.push_back(shared);
  return WatchHandle(std::move(shared));
}

size_t WatchCallbackList::num_entries() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

FutureResult<void> WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<const WatchCallback>> live;
  {
    std::lock_guard lock(mutex_);
    size_t index = 0;
    while (index < callbacks_.size()) {
      if (auto callback = callbacks_[index].lock()) {
        live.push_back(std::move(callback));
        ++index;
      } else {
        // The last entry fills the gap of an expired one; index stays put so that the moved entry
        // is checked next.
        callbacks_[index] = std::move(callbacks_.back());
        callbacks_.pop_back();
      }
    }
  }
  auto [result, sender] = FutureResult<void>::create("One of the callback panicked.");
  if (live.empty()) {
    sender.send();
    return std::move(result);
  }
  auto shared_sender = std::make_shared<FutureSender<void>>(std::move(sender));
  try {
    spawn_named_thread("watch-callbacks", [live = std::move(live), shared_sender]() mutable {
      for (auto& callback : live) {
        (*callback)();
        // Released before the result is sent, so a waiter that sees completion knows this thread
        // holds no callback.
        callback.reset();
      }
      shared_sender->send();
    }).detach();
  } catch (const std::system_error& error) {
    logging::error("kerrix::directory::watch_event_router", "Failed to spawn thread to call watch callbacks. Cause: {}",
                   error.what());
  }
  return std::move(result);
}

}  // namespace kerrix
