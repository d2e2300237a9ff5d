/*
 * Gathers a write's new chunks in one flat list and later deals the ids given for them back out to
 * their files by count, so `indexed` and `added` must keep the same order.
 */
#include "store/pending_changes.h"

#include <algorithm>

namespace vexdig::store {

void PendingChanges::index_file(const std::filesystem::path& path, const FileSnapshot& snapshot,
                                std::vector<EmbeddedChunk> chunks) {
  // The count is taken here, before the chunks are moved out below.
  indexed.push_back({path, {.bytes = {}, .hash = snapshot.hash, .mtime = snapshot.mtime, .size = snapshot.size, .read_at = snapshot.read_at},
                     chunks.size()});
  std::move(chunks.begin(), chunks.end(), std::back_inserter(added));
}

void record_changes(FileMetaStore& file_meta, const PendingChanges& changes, std::span<const std::uint32_t> ids) {
  for (const std::filesystem::path& path : changes.forgotten) file_meta.remove_file(path);
  std::size_t next = 0;
  for (const PendingChanges::IndexedFile& file : changes.indexed) {
    // Counts 2, 0 and 3 with ids 7 to 11 give {7, 8}, {} and {9, 10, 11}; the minimum keeps a
    // short id list from being read past its end.
    const std::size_t take = std::min(file.chunk_count, ids.size() - next);
    file_meta.record_file(file.path, file.facts, {ids.begin() + static_cast<std::ptrdiff_t>(next),
                                                  ids.begin() + static_cast<std::ptrdiff_t>(next + take)});
    next += take;
  }
}

}  // namespace vexdig::store
