// Combinators hold their children either by value (term scorers, postings) or as owned
// scorers; `held` reaches the child either way, so one algorithm serves both.
#pragma once

#include <memory>

namespace kerrix {

template <typename T>
[[nodiscard]] T& held(T& child) {
  return child;
}

template <typename T>
[[nodiscard]] T& held(std::unique_ptr<T>& child) {
  return *child;
}

template <typename T>
[[nodiscard]] const T& held(const std::unique_ptr<T>& child) {
  return *child;
}

}  // namespace kerrix
