// The writing side of one index inside an LMDB database: items are put and removed one by
// one, then `build` turns them into a forest of random-projection trees and writes the
// metadata a `Reader` needs. Every call works inside the caller's write transaction and
// never commits; after a failure the caller must abort that transaction.
//
//   bosquet::Writer writer(db, 0, 384);
//   writer.put_item(txn, 7, embedding);
//   bosquet::Rng rng(seed);
//   writer.build(txn, rng);
//   txn.commit();
//
// Debug-level progress records go to the log target "bosquet::writer".
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "bosquet/lmdb.h"
#include "bosquet/rng.h"

namespace bosquet {

class Writer {
 public:
  // No I/O happens here.
  Writer(lmdb::Dbi database, std::uint16_t index, std::size_t dimensions)
      : database_(database), index_(index), dimensions_(dimensions) {}

  // Adds or replaces item `item` and marks it changed. Throws `InvalidVecDimension` (and
  // writes nothing) when `vector` does not have `dimensions` components.
  void put_item(lmdb::Txn& txn, std::uint32_t item, std::span<const float> vector) const;
  // Removes item `item` and marks it changed; false (and nothing written) when it was not stored.
  [[nodiscard]] bool remove_item(lmdb::Txn& txn, std::uint32_t item) const;
  // Builds or updates the trees over every stored item, clears the change marks and writes
  // the metadata. Tree building runs on the oneTBB pool; only the calling thread touches
  // `txn`. All random choices derive from `rng`.
  void build(lmdb::Txn& txn, Rng& rng) const;

  [[nodiscard]] std::size_t dimensions() const { return dimensions_; }

 private:
  lmdb::Dbi database_;
  std::uint16_t index_;
  std::size_t dimensions_;
};

}  // namespace bosquet
