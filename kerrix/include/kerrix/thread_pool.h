// A fixed pool of named worker threads taking jobs from one first-in first-out queue.
//
//   ThreadPool merges(ThreadPool::numbered_names("merge_thread_", 4));
//   merges.spawn([job = std::move(job)]() mutable { job.run(); });
//
// A job that throws is logged at error level (target `kerrix::thread_pool`); its thread
// goes on with the next job. Destroying the pool lets the queued jobs run, then ends the
// threads: each is joined, except the destroying thread itself when the last owner of the
// pool goes away inside one of its jobs; that thread is detached and ends after its job.
// Thread safety: `spawn` may be called from any thread, also from the pool's jobs.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace kerrix {

namespace internal {

struct PoolJob {
  virtual ~PoolJob() = default;
  virtual void run() = 0;
};

template <typename F>
struct PoolJobOf final : PoolJob {
  explicit PoolJobOf(F body) : body(std::move(body)) {}
  void run() override { body(); }
  F body;
};

struct PoolState;

}  // namespace internal

class ThreadPool {
 public:
  // One thread per name, started now. A thread that cannot be started throws
  // std::system_error after the started ones were stopped.
  explicit ThreadPool(std::vector<std::string> thread_names);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // "prefix0", "prefix1", ... ("prefix" + index for `count` threads).
  [[nodiscard]] static std::vector<std::string> numbered_names(std::string_view prefix, size_t count);

  // Queues a callable taking nothing; move-only callables are accepted.
  template <typename F>
  void spawn(F&& body) {
    enqueue(std::make_unique<internal::PoolJobOf<std::decay_t<F>>>(std::forward<F>(body)));
  }

  [[nodiscard]] size_t num_threads() const { return threads_.size(); }

 private:
  void enqueue(std::unique_ptr<internal::PoolJob> job);
  void stop_and_release_threads();

  std::shared_ptr<internal::PoolState> state_;
  std::vector<std::thread> threads_;
};

}  // namespace kerrix
