/*
 * Expands a 64-bit seed into four words of generator state, then steps that state with shifts,
 * xors and rotations to give repeatable 64-bit numbers and unbiased indexes.
 */
#include "bosquet/rng.h"

namespace bosquet {
namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) {
  return (x << k) | (x >> (64 - k));
}

}  // namespace

Rng::Rng(std::uint64_t seed) {
  for (auto& word : s_) word = splitmix64(seed);
}

std::uint64_t Rng::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// `n` must not be zero, since it is a divisor. With n = 3 the threshold is 2^64 mod 3 = 1, so just
// x = 0 is drawn again.
std::size_t Rng::below(std::size_t n) {
  // Rejects the lowest 2^64 mod n values so that every residue is equally likely.
  const std::uint64_t threshold = -static_cast<std::uint64_t>(n) % n;
  std::uint64_t x = next_u64();
  while (x < threshold) x = next_u64();
  return static_cast<std::size_t>(x % n);
}

}  // namespace bosquet
