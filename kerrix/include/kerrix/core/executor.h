// Runs one function over a list of arguments, on the calling thread or on a pool of named
// threads, and returns the results in argument order.
//
//   Executor executor = Executor::multi_thread(2, "kerrix-warm-");
//   std::vector<size_t> sizes = executor.map([](std::string s) { return s.size(); }, names);
//
// The function reports failure by throwing KerrixError; `map` then throws the first one
// (single thread: the remaining arguments are not processed). On the pool, a task that
// throws anything else delivers no result and `map` throws InternalError "One of the mapped
// execution failed.". Thread safety: `map` may be called from several threads at once (not
// from the pool's own tasks); the function must be safe to call concurrently on the pool.
#pragma once

#include <cstddef>
#include <latch>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "kerrix/channel.h"
#include "kerrix/kerrix_error.h"
#include "kerrix/thread_pool.h"

namespace kerrix {

namespace internal {
// Logs that a task's result could not be sent (target `kerrix::core::executor`).
void log_failed_send();
}  // namespace internal

class Executor {
 public:
  // Work runs on the calling thread.
  [[nodiscard]] static Executor single_thread() { return Executor(nullptr); }
  // A pool of `num_threads` threads named `prefix` + index from 0. Failing to start a
  // thread throws SystemError with the failure's message.
  [[nodiscard]] static Executor multi_thread(size_t num_threads, std::string_view prefix);

  template <typename F, typename A>
  [[nodiscard]] auto map(const F& f, std::vector<A> args) const -> std::vector<std::invoke_result_t<const F&, A>> {
    using R = std::invoke_result_t<const F&, A>;
    std::vector<R> results;
    results.reserve(args.size());
    if (!pool_) {
      for (A& arg : args) results.push_back(f(std::move(arg)));
      return results;
    }
    using Outcome = std::pair<size_t, std::variant<R, KerrixError>>;
    auto [sender, receiver] = unbounded_channel<Outcome>();
    {
      std::latch finished(static_cast<std::ptrdiff_t>(args.size()));
      for (size_t index = 0; index < args.size(); ++index) {
        pool_->spawn([&f, &finished, index, arg = std::move(args[index]), out = sender]() mutable {
          std::optional<Outcome> outcome;
          try {
            outcome.emplace(index, f(std::move(arg)));
          } catch (const KerrixError& error) {
            outcome.emplace(index, error);
          } catch (...) {
            // No result for this argument; `map` reports it below.
          }
          if (outcome && !out.send(std::move(*outcome))) internal::log_failed_send();
          { [[maybe_unused]] auto released = std::move(out); }
          finished.count_down();
        });
      }
      { [[maybe_unused]] auto released = std::move(sender); }
      finished.wait();
    }
    std::vector<std::optional<R>> slots(args.size());
    while (std::optional<Outcome> outcome = receiver.recv()) {
      if (auto* error = std::get_if<KerrixError>(&outcome->second)) throw *error;
      slots[outcome->first].emplace(std::get<R>(std::move(outcome->second)));
    }
    for (auto& slot : slots) {
      if (!slot) throw KerrixError::internal_error("One of the mapped execution failed.");
      results.push_back(std::move(*slot));
    }
    return results;
  }

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<ThreadPool> pool_;
};

}  // namespace kerrix
