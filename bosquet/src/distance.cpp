#include "bosquet/distance.h"

#include <cmath>
#include <cstring>

namespace bosquet {
namespace {

using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const unsigned char* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float load_one(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float reduce(Lanes v) {
  return (v[0] + v[1]) + (v[2] + v[3]);
}

constexpr std::size_t kBlock = 16;

}  // namespace

// Compiled twice: with fused multiply-add where the processor has it, plainly elsewhere.
// Not under ThreadSanitizer, which instruments the clone resolver that runs before it starts.
#if defined(__SANITIZE_THREAD__)
#define BOSQUET_DOT_PRODUCT_CLONES
#else
#define BOSQUET_DOT_PRODUCT_CLONES target_clones("fma", "default"),
#endif
__attribute__((BOSQUET_DOT_PRODUCT_CLONES optimize("fp-contract=fast"))) float dot_product(const void* a,
                                                                                                 const void* b,
                                                                                                 std::size_t n) {
  auto* pa = static_cast<const unsigned char*>(a);
  auto* pb = static_cast<const unsigned char*>(b);
  float sum = -0.0f;
  std::size_t i = 0;
  if (n >= kBlock) {
    Lanes acc_a{}, acc_b{}, acc_c{}, acc_d{};
    for (; i + kBlock <= n; i += kBlock) {
      const std::size_t off = i * sizeof(float);
      acc_a += load(pa + off) * load(pb + off);
      acc_b += load(pa + off + 16) * load(pb + off + 16);
      acc_c += load(pa + off + 32) * load(pb + off + 32);
      acc_d += load(pa + off + 48) * load(pb + off + 48);
    }
    sum = ((reduce(acc_a) + reduce(acc_b)) + reduce(acc_c)) + reduce(acc_d);
  }
  for (; i < n; ++i) sum += load_one(pa + i * sizeof(float)) * load_one(pb + i * sizeof(float));
  return sum;
}

std::uint16_t to_bfloat16(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (std::isnan(value)) return static_cast<std::uint16_t>((bits >> 16) | 0x40);
  return static_cast<std::uint16_t>((bits + 0x7fff + ((bits >> 16) & 1)) >> 16);
}

namespace {

// Sixteen lanes, which the compiler maps on the registers of the clone's processor.
using WideLanes = float __attribute__((vector_size(64)));
using WideWords = std::uint32_t __attribute__((vector_size(64)));
constexpr std::size_t kWide = 16;

// Adds the products of the 16 pairs at `at` to `even_sum` and `odd_sum`.
inline void add_pairs(const float* even, const float* odd, const std::uint32_t* pairs, std::size_t at,
                      WideLanes& even_sum, WideLanes& odd_sum) {
  WideWords words;
  std::memcpy(&words, pairs + at, sizeof words);
  const WideWords low = words << 16, high = words & 0xffff0000u;
  WideLanes even_lanes, odd_lanes, low_lanes, high_lanes;
  std::memcpy(&even_lanes, even + at, sizeof even_lanes);
  std::memcpy(&odd_lanes, odd + at, sizeof odd_lanes);
  std::memcpy(&low_lanes, &low, sizeof low_lanes);
  std::memcpy(&high_lanes, &high, sizeof high_lanes);
  even_sum += even_lanes * low_lanes;
  odd_sum += odd_lanes * high_lanes;
}

}  // namespace

// Any order of sums will do here: the result is an approximation whose error the caller bounds.
#if defined(__SANITIZE_THREAD__)
#define BOSQUET_WIDE_CLONES
#else
#define BOSQUET_WIDE_CLONES target_clones("avx512f", "avx2", "default"),
#endif
__attribute__((BOSQUET_WIDE_CLONES optimize("fp-contract=fast"))) float dot_product_bfloat16(
    const float* even, const float* odd, const std::uint32_t* pairs, std::size_t n) {
  WideLanes a{}, b{}, c{}, d{};
  std::size_t i = 0;
  for (; i + 2 * kWide <= n; i += 2 * kWide) {
    add_pairs(even, odd, pairs, i, a, b);
    add_pairs(even, odd, pairs, i + kWide, c, d);
  }
  if (i + kWide <= n) {
    add_pairs(even, odd, pairs, i, a, b);
    i += kWide;
  }
  const WideLanes lanes = (a + c) + (b + d);
  float sum = 0;
  for (std::size_t lane = 0; lane < kWide; ++lane) sum += lanes[lane];
  for (; i < n; ++i) {
    sum += even[i] * from_bfloat16(static_cast<std::uint16_t>(pairs[i])) +
           odd[i] * from_bfloat16(static_cast<std::uint16_t>(pairs[i] >> 16));
  }
  return sum;
}

float sum_of_squares(const void* a, std::size_t n) {
  return dot_product(a, a, n);
}

}  // namespace bosquet
