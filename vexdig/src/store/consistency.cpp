/*
 * Compares the file records with the chunks actually stored and makes both sides agree. It first
 * copies the stored ids and paths, then keeps or drops each record against that copy, and last
 * deletes the chunks that no kept record claimed.
 */
#include "store/consistency.h"

#include <unordered_map>
#include <unordered_set>

#include "file/utf8.h"

namespace vexdig::store {

bool is_below_root(const std::string& key, const std::filesystem::path& root) {
  // With root /a/b, /a/b/c passes, while /a/bc fails at the slash and /a/b/ fails on length.
  const std::string& prefix = root.native();
  return key.size() > prefix.size() + 1 && key.starts_with(prefix) && key[prefix.size()] == '/';
}

Repair reconcile_store(vectordb::VectorStore& vectors, FileMetaStore& file_meta, const std::filesystem::path& root) {
  Repair repair;
  std::unordered_map<std::uint32_t, std::string> stored_paths;
  {
    // The block ends the read transaction before update_chunks writes.
    const bosquet::lmdb::Txn txn = vectors.begin_read();
    vectors.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string& path) { stored_paths.emplace(id, path); });
  }

  std::unordered_set<std::uint32_t> recorded;
  for (auto it = file_meta.files.begin(); it != file_meta.files.end();) {
    const std::string& key = it->first;
    if (!is_below_root(key, root)) {
      repair.removed_files.push_back(key);
      it = file_meta.files.erase(it);
      continue;
    }
    const std::string path_text = to_utf8_lossy(key);
    bool agrees = true;
    for (const std::uint32_t id : it->second.chunk_ids) {
      const auto stored = stored_paths.find(id);
      // Ids of records already kept count as taken, so of two records naming chunk 7 only the
      // first one met can stay.
      agrees = agrees && stored != stored_paths.end() && stored->second == path_text && !recorded.contains(id);
    }
    if (!agrees) {
      repair.dropped_files.push_back(key);
      it = file_meta.files.erase(it);
      continue;
    }
    recorded.insert(it->second.chunk_ids.begin(), it->second.chunk_ids.end());
    ++it;
  }

  for (const auto& [id, path] : stored_paths) {
    if (!recorded.contains(id)) repair.deleted_ids.push_back(id);
  }
  // An unbuilt index matters only if some chunk outlives the deletions.
  const bool needs_build = !vectors.index_built() && stored_paths.size() > repair.deleted_ids.size();
  if (!repair.deleted_ids.empty() || needs_build) {
    (void)vectors.update_chunks(repair.deleted_ids, {});
    repair.index_built = true;
  }
  return repair;
}

}  // namespace vexdig::store
