// Checks of a built index's structure, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bosquet/lmdb.h"

namespace bosquet::testing {

// The faults found in index `index` (empty when it is sound): every tree holds every item
// exactly once, the metadata lists exactly the stored items, every stored tree node is
// reachable from the roots exactly once, item sets fit one node, no change mark is left.
[[nodiscard]] std::vector<std::string> check_invariants(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index);

// The shape of the tree under `root` with node ids left out: "(left right)" for a split,
// "{1,2,3}" for an item set, "#7" for a single item.
[[nodiscard]] std::string tree_shape(const lmdb::Txn& txn, lmdb::Dbi db, std::uint16_t index, std::uint32_t root);

}  // namespace bosquet::testing
