/*
 * Sets up the LMDB environment for tests and fills it with reproducible data.
 */
#include "test_index.h"

#include <random>

namespace bosquet::testing {
namespace {

lmdb::Env open_env(const test_support::TempDir& dir) {
  // 4 GiB; the shift needs `std::size_t`, as it would overflow a 32-bit int.
  return lmdb::Env::open(dir.path(), {.map_size = std::size_t{1} << 32, .max_dbs = 4});
}

lmdb::Dbi open_db(const lmdb::Env& env) {
  lmdb::Txn txn = lmdb::Txn::begin_write(env);
  lmdb::Dbi db = lmdb::Dbi::open(txn, "vectors");
  // LMDB keeps a newly opened handle only if its transaction commits.
  txn.commit();
  return db;
}

}  // namespace

// `env` and `db` each read the member before them, so the declaration order matters.
TestIndex::TestIndex() : env(open_env(dir)), db(open_db(env)) {}

void TestIndex::reopen() {
  env = open_env(dir);
  db = open_db(env);
}

std::vector<std::vector<float>> random_vectors(std::size_t count, std::size_t dimensions, std::uint64_t seed) {
  // One generator fills the vectors in turn, so a larger `count` with the same seed and dimensions
  // begins with the same vectors.
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<std::vector<float>> vectors(count, std::vector<float>(dimensions));
  for (auto& v : vectors) {
    for (float& x : v) x = uniform(gen);
  }
  return vectors;
}

void put_and_build(TestIndex& index, std::size_t dimensions, const std::vector<std::vector<float>>& vectors,
                   std::uint64_t seed) {
  lmdb::Txn txn = lmdb::Txn::begin_write(index.env);
  Writer writer(index.db, 0, dimensions);
  for (std::size_t i = 0; i < vectors.size(); ++i) writer.put_item(txn, static_cast<std::uint32_t>(i), vectors[i]);
  Rng rng(seed);
  writer.build(txn, rng);
  txn.commit();
}

}  // namespace bosquet::testing
