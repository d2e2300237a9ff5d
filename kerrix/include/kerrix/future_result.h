// The result of work handed to an engine thread: a one-shot channel whose sender may go
// away without sending, in which case waiting gives KerrixError::SystemError with the
// handle's failure text.
//
//   auto [result, sender] = FutureResult<int>::create("The job did not finish.");
//   std::thread([sender = std::move(sender)]() mutable { sender.send(42); }).detach();
//   int value = std::move(result).wait();
//
// A result may also be failed before start (`failed`). Thread safety: the sender and the
// result may live on different threads; each is used by one thread at a time.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "kerrix/kerrix_error.h"

namespace kerrix {

namespace internal {

template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct OneShotState {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::variant<StoredValue<T>, KerrixError>> outcome;
  bool sender_gone = false;
};

}  // namespace internal

template <typename T>
class FutureSender {
 public:
  FutureSender(FutureSender&&) noexcept = default;
  FutureSender& operator=(FutureSender&&) noexcept = default;
  ~FutureSender() { close(); }

  template <typename... Value>
  void send(Value&&... value) {
    complete(internal::StoredValue<T>(std::forward<Value>(value)...));
  }
  void send_error(KerrixError error) { complete(std::move(error)); }

 private:
  template <typename>
  friend class FutureResult;
  explicit FutureSender(std::shared_ptr<internal::OneShotState<T>> state) : state_(std::move(state)) {}

  template <typename Outcome>
  void complete(Outcome&& outcome) {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->outcome) state_->outcome.emplace(std::forward<Outcome>(outcome));
    }
    state_->ready.notify_all();
    state_.reset();
  }
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<internal::OneShotState<T>> state_;
};

template <typename T>
class [[nodiscard]] FutureResult {
 public:
  // An in-progress result and the sender that completes it.
  static std::pair<FutureResult, FutureSender<T>> create(std::string failure_text) {
    auto state = std::make_shared<internal::OneShotState<T>>();
    return {FutureResult(state, std::move(failure_text)), FutureSender<T>(state)};
  }
  // A result failed before start.
  static FutureResult failed(KerrixError error) { return FutureResult(std::move(error)); }

  // Blocks until the outcome: the value, or throws its KerrixError (SystemError with the
  // failure text when the sender went away without sending).
  T wait() && {
    if (failed_) throw *failed_;
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->outcome.has_value() || state_->sender_gone; });
    if (!state_->outcome) throw KerrixError::system_error(failure_text_);
    if (auto* error = std::get_if<KerrixError>(&*state_->outcome)) throw *error;
    if constexpr (!std::is_void_v<T>) return std::move(std::get<0>(*state_->outcome));
  }

 private:
  FutureResult(std::shared_ptr<internal::OneShotState<T>> state, std::string failure_text)
      : state_(std::move(state)), failure_text_(std::move(failure_text)) {}
  explicit FutureResult(KerrixError error) : failed_(std::move(error)) {}

  std::shared_ptr<internal::OneShotState<T>> state_;
  std::string failure_text_;
  std::optional<KerrixError> failed_;
};

}  // namespace kerrix
