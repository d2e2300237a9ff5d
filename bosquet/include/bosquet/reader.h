// The reading side of one built index: nearest-neighbour queries over the forest that
// `Writer::build` left. A reader borrows from its read transaction and must not outlive it.
//
//   lmdb::Txn txn = lmdb::Txn::begin_read(env);
//   bosquet::Reader reader = bosquet::Reader::open(txn, 0, db);
//   for (auto [item, distance] : reader.query_nearest(txn, query, 10)) ...
//
// Readers may run on any threads; the queries of one reader run one at a time. A query
// without copies reads only what its budget reaches, whatever the budget: the tree nodes its
// descent takes and the leaves of the candidates they hold, each looked up by its key, never
// a walk over every stored node or leaf. So the first query of a commit, all a process that
// asks once pays for, reads what its answer needs. The second starts copying, on a thread of
// its own with a read transaction of the same commit, every tree node into an array by node
// id with the ids of every item set (items × trees × 4 bytes), and every leaf in 8-bit codes
// into one array (items × dimensions bytes, and 28 bytes per item beside); it and later
// queries read what they reach until both copies are made, then use them: the trees are
// walked on the oneTBB pool, the candidates' distances bounded from the short copies, and
// only the candidates that may rank among the nearest scored from their stored leaves, so
// that the answers stay the same. Readers of read transactions of the same commit share the
// count of queries and the copies: the environment keeps the newest commit's until a query
// of a newer commit replaces them or the environment closes, which stops a copy being made.
// A reader of a write transaction copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "bosquet/bitmap.h"
#include "bosquet/lmdb.h"

namespace bosquet {

struct Neighbour {
  std::uint32_t item = 0;
  float distance = 0;  // cosine distance: 0 same direction, 1 opposite

  friend bool operator==(const Neighbour&, const Neighbour&) = default;
};

class Reader {
 public:
  // Throws `MissingMetadata` when the index was never built, `UnmatchingDistance` when it
  // was built with another distance, `NeedBuild` while items changed since the last build.
  static Reader open(const lmdb::Txn& txn, std::uint16_t index, lmdb::Dbi database);

  [[nodiscard]] std::uint32_t dimensions() const { return dimensions_; }
  [[nodiscard]] const Bitmap& items() const { return items_; }
  [[nodiscard]] std::size_t tree_count() const { return roots_.size(); }

  // How far the copies of the commit this reader queried are: `None` before this reader's
  // first query and until the commit's second, `Abandoned` when they could not be made (the
  // transaction copying them saw a newer commit, or LMDB failed).
  enum class Copies { None, Making, Made, Abandoned };
  [[nodiscard]] Copies copies() const;

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  // The up to `count` nearest items, nearest first, equal distances by ascending id. Looks
  // at count × trees × 15 candidates (repeats included); scores them on the oneTBB pool.
  // Throws `InvalidVecDimension` for a query of the wrong length, `MissingKey` when a node
  // the trees mention is not stored.
  [[nodiscard]] std::vector<Neighbour> query_nearest(const lmdb::Txn& txn, std::span<const float> query,
                                                     std::size_t count) const;

 private:
  struct Memory;
  Reader(lmdb::Dbi database, std::uint16_t index);

  lmdb::Dbi database_;
  std::uint16_t index_;
  std::uint32_t dimensions_ = 0;
  Bitmap items_;
  std::vector<std::uint32_t> roots_;
  std::unique_ptr<Memory> memory_;
};

}  // namespace bosquet
