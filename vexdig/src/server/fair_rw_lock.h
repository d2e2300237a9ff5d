// A read-write lock that serves waiters in arrival order: many readers or one writer, and a
// waiting writer holds back every reader that arrives after it, so a stream of readers can
// never starve a writer (glibc's std::shared_mutex prefers readers), nor a writer the readers
// queued before it. Meets the SharedMutex requirements for std::shared_lock / std::unique_lock.
//
//   FairRwLock lock;
//   { std::shared_lock read(lock); ... }   // several at once
//   { std::unique_lock write(lock); ... }  // alone
//
// Not recursive: a thread that holds either side must not lock again.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace vexdig {

class FairRwLock {
 public:
  void lock();
  void unlock();
  void lock_shared();
  void unlock_shared();

 private:
  // Each arrival draws a ticket; the ticket `serving` may enter next. A reader passes the
  // turn on as soon as it enters (readers after it may join); a writer passes it on when it
  // enters too, but nobody gets in while it holds the lock.
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::uint64_t readers_ = 0;
  bool writer_ = false;
};

// A value that is only reached through a lock of a FairRwLock.
//
//   RwProtected<Counter> counter(0);
//   counter.read()->value();
//   counter.write()->add(1);
template <typename T>
class RwProtected {
 public:
  template <typename... Args>
  explicit RwProtected(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class ReadAccess {
   public:
    explicit ReadAccess(const RwProtected& owner) : lock_(owner.lock_), value_(&owner.value_) {}
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    std::shared_lock<FairRwLock> lock_;
    const T* value_;
  };

  class WriteAccess {
   public:
    explicit WriteAccess(RwProtected& owner) : lock_(owner.lock_), value_(&owner.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<FairRwLock> lock_;
    T* value_;
  };

  // Waits for the shared side; the value stays locked while the access lives.
  [[nodiscard]] ReadAccess read() const { return ReadAccess(*this); }
  // Waits for the exclusive side.
  [[nodiscard]] WriteAccess write() { return WriteAccess(*this); }

 private:
  mutable FairRwLock lock_;
  T value_;
};

// A value replaced whole and read by copy, each under a mutex held for the copy alone, so
// that readers never wait for the work that makes the next value.
//
//   Published<Summary> summary(first);
//   summary.set(next);
//   const Summary now = summary.get();
template <typename T>
class Published {
 public:
  explicit Published(T value) : value_(std::move(value)) {}

  [[nodiscard]] T get() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    const std::lock_guard lock(mutex_);
    std::swap(value_, value);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// A value that is only reached under a plain mutex.
template <typename T>
class MutexProtected {
 public:
  template <typename... Args>
  explicit MutexProtected(Args&&... args) : value_(std::forward<Args>(args)...) {}

  class Access {
   public:
    explicit Access(MutexProtected& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  // Blocks the calling thread until the mutex is free.
  [[nodiscard]] Access lock() { return Access(*this); }

 private:
  std::mutex mutex_;
  T value_;
};

}  // namespace vexdig
