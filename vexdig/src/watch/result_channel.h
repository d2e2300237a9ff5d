// An unbounded queue from one producing thread to consumers; never blocks the producer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace vexdig {

template <typename T>
class ResultChannel {
 public:
  void push(T value) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  // The oldest value, waiting at most `timeout` for one.
  [[nodiscard]] std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop(lock);
  }

  // The oldest value if one is queued.
  [[nodiscard]] std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return pop(lock);
  }

 private:
  T pop(std::unique_lock<std::mutex>&) {
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
};

}  // namespace vexdig
