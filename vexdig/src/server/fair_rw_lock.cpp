/*
 * Implements the ticket lock with one mutex and one condition variable. Both lock calls draw a
 * ticket and sleep until it is served and no conflicting holder remains.
 */
#include "server/fair_rw_lock.h"

namespace vexdig {

void FairRwLock::lock() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket && readers_ == 0 && !writer_; });
  writer_ = true;
  ++serving_;
}

void FairRwLock::unlock() {
  {
    const std::lock_guard guard(mutex_);
    writer_ = false;
  }
  turn_.notify_all();
}

void FairRwLock::lock_shared() {
  std::unique_lock guard(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  turn_.wait(guard, [&] { return serving_ == ticket && !writer_; });
  ++readers_;
  ++serving_;
  // The next ticket may be a reader that can join at once.
  guard.unlock();
  turn_.notify_all();
}

void FairRwLock::unlock_shared() {
  bool last = false;
  {
    const std::lock_guard guard(mutex_);
    last = --readers_ == 0;
  }
  // Only a writer waits for readers_ to reach zero, so earlier departures need no wake-up.
  if (last) turn_.notify_all();
}

}  // namespace vexdig
