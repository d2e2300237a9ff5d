/*
 * Runs queued jobs on a fixed set of named threads. enqueue() puts a job in the shared state and
 * wakes a worker, which takes jobs from the front and runs them outside the lock. Stopping sets a
 * flag and wakes the workers, which drain the queue before they return. The pool and its threads
 * share ownership of that state.
 */
#include "kerrix/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "kerrix/named_thread.h"
#include "logging/log.h"

namespace kerrix {

namespace internal {

struct PoolState {
  std::mutex mutex;
  std::condition_variable work;
  std::deque<std::unique_ptr<PoolJob>> queue;
  bool stopping = false;
};

}  // namespace internal

namespace {

constexpr const char* kThreadPoolLogTarget = "kerrix::thread_pool";

// Runs jobs until the pool stops and its queue is empty. Holds the state itself, so a
// detached thread outlives the pool object safely.
void work_loop(const std::shared_ptr<internal::PoolState>& state) {
  for (;;) {
    std::unique_ptr<internal::PoolJob> job;
    {
      std::unique_lock lock(state->mutex);
      state->work.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      // An empty queue here means the pool is stopping, because otherwise the wait ends only with
      // a job present.
      if (state->queue.empty()) return;
      job = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // An exception leaving the thread function would end the process, so a failed job is logged
    // and the worker goes on.
    try {
      job->run();
    } catch (const std::exception& error) {
      logging::error(kThreadPoolLogTarget, "A job on {} failed: {}", current_thread_name(), error.what());
    } catch (...) {
      logging::error(kThreadPoolLogTarget, "A job on {} failed with an unknown error", current_thread_name());
    }
    // The job's captures (possibly the last owner of this pool) go here, outside the lock.
    job.reset();
  }
}

}  // namespace

ThreadPool::ThreadPool(std::vector<std::string> thread_names) : state_(std::make_shared<internal::PoolState>()) {
  threads_.reserve(thread_names.size());
  try {
    for (std::string& name : thread_names) {
      threads_.push_back(spawn_named_thread(std::move(name), [state = state_] { work_loop(state); }));
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, and destroying a joinable thread
    // calls std::terminate, so the threads already started are stopped here.
    stop_and_release_threads();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  stop_and_release_threads();
}

std::vector<std::string> ThreadPool::numbered_names(std::string_view prefix, size_t count) {
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) names.push_back(std::string(prefix) + std::to_string(i));
  return names;
}

void ThreadPool::enqueue(std::unique_ptr<internal::PoolJob> job) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(job));
  }
  state_->work.notify_one();
}

void ThreadPool::stop_and_release_threads() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->work.notify_all();
  for (std::thread& thread : threads_) {
    if (thread.get_id() == std::this_thread::get_id()) {
      // A job that held the last owner of the pool destroys it on its own worker, and a thread
      // cannot join itself.
      thread.detach();
    } else {
      thread.join();
    }
  }
  threads_.clear();
}

}  // namespace kerrix
