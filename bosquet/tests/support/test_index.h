// An LMDB environment in a temporary folder with one database "vectors", for tests.
#pragma once

#include <test_support/temp_dir.h>

#include <cstdint>
#include <span>
#include <vector>

#include "bosquet/lmdb.h"
#include "bosquet/writer.h"

namespace bosquet::testing {

struct TestIndex {
  TestIndex();

  // Closes the environment and opens it again, as a new process would: what earlier
  // queries kept in it is gone.
  void reopen();

  test_support::TempDir dir;
  lmdb::Env env;
  lmdb::Dbi db;
};

// `count` vectors of `dimensions` components drawn uniformly from [-1, 1).
std::vector<std::vector<float>> random_vectors(std::size_t count, std::size_t dimensions, std::uint64_t seed);

// Puts `vectors` as items 0, 1, ... and builds with a generator seeded by `seed`, in one
// committed transaction.
void put_and_build(TestIndex& index, std::size_t dimensions, const std::vector<std::vector<float>>& vectors,
                   std::uint64_t seed);

}  // namespace bosquet::testing
