// Cosine distance over f32 vectors that may be unaligned (pointers into LMDB's memory map
// or into owned float arrays alike).
//
// Sums run in blocks of 16 components over four 4-lane accumulators (components 0-3,
// 4-7, 8-11, 12-15 of each block), each reduced as (lane0 + lane1) + (lane2 + lane3) and
// combined as ((A + B) + C) + D; the remaining components are added one by one. Vectors
// shorter than 16 components are summed one by one from -0.0.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace bosquet {

// Σ aᵢ·bᵢ over the first `n` components.
[[nodiscard]] float dot_product(const void* a, const void* b, std::size_t n);
// Σ aᵢ² over the first `n` components.
[[nodiscard]] float sum_of_squares(const void* a, std::size_t n);

// Σ aᵢ·bᵢ over the first `n` components, exactly: a in 16-bit codes, b in 8-bit ones.
[[nodiscard]] std::int64_t dot_product_int8(const std::int16_t* a, const std::int8_t* b, std::size_t n);

// The Euclidean length of a vector, as stored in an item's leaf.
[[nodiscard]] inline float cosine_norm(const void* a, std::size_t n) {
  return std::sqrt(sum_of_squares(a, n));
}

// (1 - dot / (norm_a · norm_b)) / 2, or 0 when either norm is 0: 0 for the same direction,
// 1 for opposite directions.
[[nodiscard]] inline float cosine_distance(float dot, float norm_a, float norm_b) {
  float norms = norm_a * norm_b;
  if (norms == 0.0f) return 0.0f;
  return (1.0f - dot / norms) * 0.5f;
}

}  // namespace bosquet
