#include "bosquet/distance.h"

#include <immintrin.h>

#include <algorithm>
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

namespace {

// Components summed in 32-bit lanes before the lanes are added up: each of the eight lanes
// takes 256 of them, products of at most 2⁷ · 2¹⁵ each, so no lane overflows.
constexpr std::size_t kIntegerChunk = 2048;

std::int64_t dot_product_int8_plain(const std::int16_t* a, const std::int8_t* b, std::size_t n) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += std::int32_t{a[i]} * b[i];
  return sum;
}

// Widens 16 of b's codes at a time to 16 bits, multiplies them with a's and adds neighbouring
// products into eight 32-bit lanes; the last n mod 16 components are summed plainly.
__attribute__((target("avx2"))) std::int64_t dot_product_int8_avx2(const std::int16_t* a, const std::int8_t* b,
                                                                   std::size_t n) {
  const std::size_t whole = n - n % 16;
  std::int64_t sum = 0;
  std::size_t i = 0;
  while (i < whole) {
    const std::size_t chunk_end = std::min(whole, i + kIntegerChunk);
    __m256i lanes = _mm256_setzero_si256();
    for (; i < chunk_end; i += 16) {
      const __m256i codes = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
      lanes = _mm256_add_epi32(
          lanes, _mm256_madd_epi16(codes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i))));
    }
    alignas(32) std::int32_t parts[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(parts), lanes);
    for (std::int32_t part : parts) sum += part;
  }
  return sum + dot_product_int8_plain(a + i, b + i, n - i);
}

using Int8DotProduct = std::int64_t (*)(const std::int16_t*, const std::int8_t*, std::size_t);

Int8DotProduct int8_dot_product_for_this_processor() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? dot_product_int8_avx2 : dot_product_int8_plain;
}

}  // namespace

std::int64_t dot_product_int8(const std::int16_t* a, const std::int8_t* b, std::size_t n) {
  static const Int8DotProduct kernel = int8_dot_product_for_this_processor();
  return kernel(a, b, n);
}

float sum_of_squares(const void* a, std::size_t n) {
  return dot_product(a, a, n);
}

}  // namespace bosquet
