// A multi-producer, multi-consumer channel, bounded or unbounded. Senders and receivers
// are handles: copying one adds a handle on the same channel, and the channel notices when
// the last handle of either side is gone.
//
//   auto [sender, receiver] = bounded_channel<int>(3);
//   std::thread producer([sender = std::move(sender)]() mutable { (void)sender.send(7); });
//   while (std::optional<int> value = receiver.recv()) use(*value);   // until every sender is gone
//
// A bounded send waits while the queue holds `capacity` values; a send fails (returns
// false, the value dropped) once every receiver is gone. A receive waits for a value and
// returns nullopt once every sender is gone and the queue is drained. Values leave in the
// order they entered. Thread safety: every handle may be used by one thread at a time;
// different handles of one channel from any threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kerrix_common/fatal.h"

namespace kerrix {

template <typename T>
class Receiver;

namespace internal {

template <typename T>
struct ChannelState {
  explicit ChannelState(size_t capacity) : capacity(capacity) {}
  const size_t capacity;
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  size_t senders = 1;
  size_t receivers = 1;
};

}  // namespace internal

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { add_handle(); }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value, waiting for room in a bounded channel. False when every receiver is
  // gone (the value is dropped).
  [[nodiscard]] bool send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] { return state_->receivers == 0 || state_->queue.size() < state_->capacity; });
    if (state_->receivers == 0) return false;
    state_->queue.push_back(std::move(value));
    lock.unlock();
    state_->not_empty.notify_one();
    return true;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);
  explicit Sender(std::shared_ptr<internal::ChannelState<T>> state) : state_(std::move(state)) {}

  void add_handle() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->not_empty.notify_all();
    state_.reset();
  }

  std::shared_ptr<internal::ChannelState<T>> state_;
};

template <typename T>
class Receiver {
 public:
  Receiver(const Receiver& other) : state_(other.state_) { add_handle(); }
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest value, waiting for one; nullopt once every sender is gone and the queue is
  // empty ("closed").
  [[nodiscard]] std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return state_->senders == 0 || !state_->queue.empty(); });
    if (state_->queue.empty()) return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->not_full.notify_one();
    return value;
  }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> bounded_channel(size_t capacity);
  explicit Receiver(std::shared_ptr<internal::ChannelState<T>> state) : state_(std::move(state)) {}

  void add_handle() {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  void release() {
    if (!state_) return;
    bool last = false;
    std::deque<T> undeliverable;  // dropped after the lock is released
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->receivers == 0;
      if (last) undeliverable.swap(state_->queue);
    }
    if (last) state_->not_full.notify_all();
    state_.reset();
  }

  std::shared_ptr<internal::ChannelState<T>> state_;
};

// A channel holding at most `capacity` (at least 1) values.
template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  if (capacity == 0) kerrix_common::fatal("a bounded channel needs a capacity of at least 1");
  auto state = std::make_shared<internal::ChannelState<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel whose sends never wait.
template <typename T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  return bounded_channel<T>(std::numeric_limits<size_t>::max());
}

}  // namespace kerrix
