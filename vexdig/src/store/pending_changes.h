// The changes of one write, gathered file by file and then applied together: first one
// store transaction (`VectorStore::update_chunks`), then the file records, so that a crash
// between the two leaves a store that `reconcile_store` brings back in line.
//
//   PendingChanges changes;
//   changes.removed_ids = old_ids;
//   changes.index_file(path, snapshot, std::move(embedded));
//   const auto ids = store.update_chunks(changes.removed_ids, std::move(changes.added));
//   record_changes(file_meta, changes, ids);
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "cache/file_meta_store.h"
#include "embed/embedded_chunk.h"

namespace vexdig::store {

struct PendingChanges {
  struct IndexedFile {
    std::filesystem::path path;
    FileSnapshot facts;  // without the bytes
    std::size_t chunk_count = 0;
  };

  std::vector<std::uint32_t> removed_ids;        // old chunks of changed and deleted files
  std::vector<EmbeddedChunk> added;              // the new chunks, file after file
  std::vector<IndexedFile> indexed;              // recorded with their new ids, in the order of `added`
  std::vector<std::filesystem::path> forgotten;  // records taken out

  // Adds a file's new chunks (none for a file without text) and its facts.
  void index_file(const std::filesystem::path& path, const FileSnapshot& snapshot, std::vector<EmbeddedChunk> chunks);

  [[nodiscard]] bool empty() const { return removed_ids.empty() && indexed.empty() && forgotten.empty(); }
};

// Records the indexed files with `ids`, the ids `update_chunks` gave for `added`, and takes
// the forgotten files' records out.
void record_changes(FileMetaStore& file_meta, const PendingChanges& changes, std::span<const std::uint32_t> ids);

}  // namespace vexdig::store
