// A half-open range of byte offsets [start, end), as the engine's files record where a
// section or a value lies.
//
//   ByteRange range{100, 130};
//   range.len();   // 30
#pragma once

#include <cstdint>

namespace kerrix_common {

struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;

  [[nodiscard]] uint64_t len() const { return end - start; }
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace kerrix_common
