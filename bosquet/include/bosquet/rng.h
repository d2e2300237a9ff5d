// The seedable random generator of tree building (xoshiro256**, its state expanded from a
// 64-bit seed by SplitMix64). Not thread safe: each tree has its own.
//
//   bosquet::Rng rng(42);
//   writer.build(txn, rng);
#pragma once

#include <cstddef>
#include <cstdint>

namespace bosquet {

class Rng {
 public:
  explicit Rng(std::uint64_t seed);

  std::uint64_t next_u64();
  std::uint32_t next_u32() { return static_cast<std::uint32_t>(next_u64() >> 32); }
  // Uniform in [0, n); n > 0.
  std::size_t below(std::size_t n);

 private:
  std::uint64_t s_[4];
};

}  // namespace bosquet
