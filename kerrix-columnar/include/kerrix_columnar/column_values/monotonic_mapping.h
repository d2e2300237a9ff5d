// Strictly monotonic mappings between typed column values and the unsigned numbers the
// codecs store: a < b exactly when to_ordered_u64(a) < to_ordered_u64(b).
//
//   to_ordered_u64(int64_t{-1});              // 0x7FFF'FFFF'FFFF'FFFF
//   from_ordered_u64<double>(0x8000'0000'0000'0000);   // +0.0
//
// For f64 the order is that of the bit patterns: -0.0 just below +0.0, negative NaNs below
// -infinity, positive NaNs above +infinity.
//
// A mapping record (used by MappedColumnValues) names its types `In` and `Out` and has a
// `forward` (In -> Out) and an `inverse` (Out -> In, applied to search bounds).
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "kerrix_common/date_time.h"
#include "kerrix_common/vint.h"

namespace kerrix_columnar {

using kerrix_common::DateTime;
using kerrix_common::u128;
// An IPv6 address, 16 octets in network order; as a number the octets read big-endian.
using Ipv6Addr = std::array<uint8_t, 16>;

inline constexpr uint64_t kSignBit = uint64_t{1} << 63;

[[nodiscard]] constexpr uint64_t to_ordered_u64(uint64_t value) { return value; }
[[nodiscard]] constexpr uint64_t to_ordered_u64(uint32_t value) { return value; }
[[nodiscard]] constexpr uint64_t to_ordered_u64(int64_t value) { return static_cast<uint64_t>(value) ^ kSignBit; }
[[nodiscard]] constexpr uint64_t to_ordered_u64(DateTime value) {
  return to_ordered_u64(value.into_timestamp_nanos());
}
[[nodiscard]] constexpr uint64_t to_ordered_u64(double value) {
  const auto bits = std::bit_cast<uint64_t>(value);
  return (bits & kSignBit) == 0 ? bits | kSignBit : ~bits;
}
[[nodiscard]] constexpr uint64_t to_ordered_u64(bool value) { return value ? 1 : 0; }

template <typename T>
[[nodiscard]] constexpr T from_ordered_u64(uint64_t value) {
  if constexpr (std::is_same_v<T, uint64_t>) {
    return value;
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return static_cast<uint32_t>(value);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return static_cast<int64_t>(value ^ kSignBit);
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return DateTime::from_timestamp_nanos(from_ordered_u64<int64_t>(value));
  } else if constexpr (std::is_same_v<T, double>) {
    return std::bit_cast<double>((value & kSignBit) != 0 ? value & ~kSignBit : ~value);
  } else {
    static_assert(std::is_same_v<T, bool>);
    return value != 0;
  }
}

[[nodiscard]] constexpr u128 ipv6_to_u128(const Ipv6Addr& addr) {
  u128 value = 0;
  for (uint8_t octet : addr) value = (value << 8) | octet;
  return value;
}
[[nodiscard]] constexpr Ipv6Addr ipv6_from_u128(u128 value) {
  Ipv6Addr addr{};
  for (int i = 15; i >= 0; --i) {
    addr[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    value >>= 8;
  }
  return addr;
}

// Stored u64 codes read as T (the typed codec views).
template <typename T>
struct FromOrderedU64 {
  using In = uint64_t;
  using Out = T;
  static constexpr Out forward(In value) { return from_ordered_u64<T>(value); }
  static constexpr In inverse(Out value) { return to_ordered_u64(value); }
};

// Typed values seen as their ordered u64 codes (merges).
template <typename T>
struct ToOrderedU64 {
  using In = T;
  using Out = uint64_t;
  static constexpr Out forward(In value) { return to_ordered_u64(value); }
  static constexpr In inverse(Out value) { return from_ordered_u64<T>(value); }
};

// Float to integer toward zero, saturating at the type's limits; NaN gives 0.
[[nodiscard]] inline int64_t saturating_f64_to_i64(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return INT64_MAX;
  if (value < -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(value);
}
[[nodiscard]] inline uint64_t saturating_f64_to_u64(double value) {
  if (std::isnan(value) || value <= -1.0) return 0;
  if (value >= 18446744073709551616.0) return UINT64_MAX;
  return static_cast<uint64_t>(value);
}

struct I64AsF64 {
  using In = int64_t;
  using Out = double;
  static Out forward(In value) { return static_cast<double>(value); }
  static In inverse(Out value) { return saturating_f64_to_i64(value); }
};

struct U64AsF64 {
  using In = uint64_t;
  using Out = double;
  static Out forward(In value) { return static_cast<double>(value); }
  static In inverse(Out value) { return saturating_f64_to_u64(value); }
};

struct U64AsI64 {
  using In = uint64_t;
  using Out = int64_t;
  static constexpr Out forward(In value) { return static_cast<int64_t>(value); }
  static constexpr In inverse(Out value) { return static_cast<uint64_t>(value); }
};

struct I64AsU64 {
  using In = int64_t;
  using Out = uint64_t;
  static constexpr Out forward(In value) { return static_cast<uint64_t>(value); }
  static constexpr In inverse(Out value) { return static_cast<int64_t>(value); }
};

// 128-bit stored values read as IPv6 addresses.
struct U128AsIpv6 {
  using In = u128;
  using Out = Ipv6Addr;
  static constexpr Out forward(In value) { return ipv6_from_u128(value); }
  static constexpr In inverse(const Out& value) { return ipv6_to_u128(value); }
};

}  // namespace kerrix_columnar
