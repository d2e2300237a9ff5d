// One end of a range: a value included, a value excluded, or no limit.
//
//   Bound<uint64_t> lower = Bound<uint64_t>::included(2);
//   Bound<std::string> upper = Bound<std::string>::unbounded();
//   lower.map([](uint64_t v) { return std::to_string(v); });
//
// A plain value.
#pragma once

#include <utility>

namespace kerrix {

template <typename T>
struct Bound {
  enum class Kind { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  T value{};

  [[nodiscard]] static Bound included(T value) { return {Kind::Included, std::move(value)}; }
  [[nodiscard]] static Bound excluded(T value) { return {Kind::Excluded, std::move(value)}; }
  [[nodiscard]] static Bound unbounded() { return {}; }

  [[nodiscard]] bool is_unbounded() const { return kind == Kind::Unbounded; }
  // The same kind over `convert(value)` (not called when unbounded).
  template <typename Convert>
  [[nodiscard]] auto map(Convert&& convert) const -> Bound<decltype(convert(value))> {
    using U = decltype(convert(value));
    if (kind == Kind::Unbounded) return Bound<U>::unbounded();
    return {kind == Kind::Included ? Bound<U>::Kind::Included : Bound<U>::Kind::Excluded, convert(value)};
  }
  bool operator==(const Bound&) const = default;
};

}  // namespace kerrix
