#include "bosquet/distance.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace bosquet {
namespace {

std::int64_t plain_sum(const std::vector<std::int16_t>& a, const std::vector<std::int8_t>& b) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::int64_t{a[i]} * b[i];
  return sum;
}

// Exact at every length around the kernel's stretches of 16 and its chunks of 2,048, for
// random codes and for the largest products throughout, which overflow 32-bit sums.
TEST(DotProductInt8, SumsEveryProductExactly) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> wide(std::numeric_limits<std::int16_t>::min(),
                                          std::numeric_limits<std::int16_t>::max());
  std::uniform_int_distribution<int> narrow(-128, 127);
  for (std::size_t n : {0, 1, 15, 16, 17, 31, 32, 33, 384, 2047, 2048, 2049, 5000, 70000}) {
    SCOPED_TRACE(n);
    std::vector<std::int16_t> a(n);
    std::vector<std::int8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) {
      a[i] = static_cast<std::int16_t>(wide(gen));
      b[i] = static_cast<std::int8_t>(narrow(gen));
    }
    EXPECT_EQ(dot_product_int8(a.data(), b.data(), n), plain_sum(a, b));
    const std::vector<std::int16_t> lowest(n, std::numeric_limits<std::int16_t>::min());
    const std::vector<std::int8_t> most_negative(n, -128);
    EXPECT_EQ(dot_product_int8(lowest.data(), most_negative.data(), n), plain_sum(lowest, most_negative));
  }
}

}  // namespace
}  // namespace bosquet
