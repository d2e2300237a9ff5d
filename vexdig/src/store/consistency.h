// Bringing a store's chunk records and its file records (file_meta.json) back in line at
// the start of every write, whatever moment an earlier writer stopped at:
//   - records of files outside the project root (a copied or moved project) are removed,
//     as if their files were deleted;
//   - a record naming a chunk that is not stored, that an earlier record names too, or
//     whose stored path is not the record's file is dropped: its file counts as changed
//     and is indexed again (this also moves stores whose chunks carry another path form to
//     the canonical absolute one);
//   - stored chunks that no remaining record names are deleted;
//   - the nearest-neighbour index is built when it is not.
// Store changes happen in one transaction; the records change in memory only, for the
// caller to save after its own changes.
//
//   Repair repair = reconcile_store(vectors, file_meta, root);
//   if (repair.changed()) ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cache/file_meta_store.h"
#include "vectordb/vector_store.h"

namespace vexdig::store {

struct Repair {
  std::vector<std::string> removed_files;  // records outside the root, taken out
  std::vector<std::string> dropped_files;  // records that disagreed with the store, taken out
  std::vector<std::uint32_t> deleted_ids;  // stored chunks no record named
  bool index_built = false;                // the index was built here

  [[nodiscard]] bool changed() const {
    return !removed_files.empty() || !dropped_files.empty() || !deleted_ids.empty() || index_built;
  }
};

// Whether `key` (a file record's path) lies below `root`.
[[nodiscard]] bool is_below_root(const std::string& key, const std::filesystem::path& root);

// Throws vexdig::Error when the store cannot be read or written.
Repair reconcile_store(vectordb::VectorStore& vectors, FileMetaStore& file_meta, const std::filesystem::path& root);

}  // namespace vexdig::store
