// Test vectors for the nearest-neighbour benchmarks.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "bosquet/distance.h"

namespace bench {

// `count` unit vectors of `dims` components scattered around 1,000 random centres, like
// embeddings of related texts; `spread` is the length of the noise added to a unit centre.
// The same generator state gives the same vectors.
inline std::vector<std::vector<float>> clustered_vectors(std::size_t count, std::size_t dims, std::mt19937_64& gen,
                                                         float spread = 0.35f) {
  std::normal_distribution<float> normal;
  auto unit = [](std::vector<float> v) {
    float norm = std::sqrt(bosquet::sum_of_squares(v.data(), v.size()));
    for (float& x : v) x /= norm;
    return v;
  };
  std::vector<std::vector<float>> centres(1000, std::vector<float>(dims));
  for (auto& c : centres) {
    for (float& x : c) x = normal(gen);
    c = unit(c);
  }
  std::vector<std::vector<float>> out(count, std::vector<float>(dims));
  for (auto& v : out) {
    const auto& c = centres[gen() % centres.size()];
    for (std::size_t i = 0; i < dims; ++i) v[i] = c[i] + spread * normal(gen) / std::sqrt(static_cast<float>(dims));
    v = unit(v);
  }
  return out;
}

}  // namespace bench
