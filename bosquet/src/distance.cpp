#include "bosquet/distance.h"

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

float sum_of_squares(const void* a, std::size_t n) {
  return dot_product(a, a, n);
}

}  // namespace bosquet
