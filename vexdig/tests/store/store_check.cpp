/*
 * Cross-checks the file records, the vector store, the full-text index and the files on disk,
 * turning each disagreement found into one line of text. store_problems reads the records first
 * because their dimensions are needed to open the vector store, then compares the chunks in both
 * directions and finally the text index. in_step_text_index_problems is narrower: it judges the
 * text index only when that claims to match the store's latest change.
 */
#include "store_check.h"

#include <fmt/format.h>

#include <exception>
#include <map>
#include <set>

#include "cache/file_meta_json.h"
#include "cache/file_meta_store.h"
#include "common/quiet_mode.h"
#include "file/file_walker.h"
#include "file/utf8.h"
#include "fts/fts_store.h"
#include "test_support/temp_dir.h"
#include "vectordb/vector_store.h"

namespace vexdig_test {

namespace fs = std::filesystem;

std::vector<std::string> store_problems(const fs::path& root, const StoreCheckOptions& options) {
  std::vector<std::string> problems;
  const fs::path store_dir = root / ".vexdig.db";
  std::optional<vexdig::FileMetaStore> records;
  try {
    records = vexdig::decode_file_meta(test_support::read_file(store_dir / "file_meta.json"));
  } catch (const std::exception& e) {
    // Without readable records there is nothing to compare against, so this is the only problem
    // returned.
    return {fmt::format("file_meta.json: {}", e.what())};
  }
  // The flag is process-wide and stays set after the return.
  vexdig::QUIET_MODE.store(true);
  const auto store = vexdig::vectordb::VectorStore::open(store_dir, records->dimensions);
  // The map keeps ids in ascending order, which the comparison with the text index's id list below
  // depends on.
  std::map<std::uint32_t, std::string> stored;
  {
    auto txn = store.begin_read();
    store.for_each_chunk(txn, [&](std::uint32_t id, const vexdig::vectordb::ChunkMetadata& record) {
      stored.emplace(id, record.path);
    });
    namespace lmdb = bosquet::lmdb;
    const auto kept = vexdig::vectordb::kept_counts(
        txn, {lmdb::Dbi::open(txn, "chunks", 0), lmdb::Dbi::open(txn, "ids", 0), lmdb::Dbi::open(txn, "paths", 0)});
    std::set<std::string> paths;
    // The set reduces the chunks to distinct paths: ids 1 and 2 of a.rs and 3 of b.rs must match
    // kept counts of 3 chunks in 2 files.
    for (const auto& [id, path] : stored) paths.insert(path);
    if (!kept) {
      problems.push_back("no kept chunk counts");
    } else if (kept->chunks != stored.size() || kept->files != paths.size()) {
      problems.push_back(fmt::format("kept counts of {} chunks in {} files for {} chunks in {} files", kept->chunks,
                                     kept->files, stored.size(), paths.size()));
    }
  }
  // A store without chunks needs no index, so only a filled one is held to this.
  if (!stored.empty() && !store.index_built()) problems.push_back("the index is not built over the stored chunks");
  if (const auto length = store.stored_dimensions(); length && *length != records->dimensions) {
    problems.push_back(fmt::format("vectors of {} dimensions in a store for {}", *length, records->dimensions));
  }

  // Maps each recorded chunk id to the first file that claims it. A failed emplace means a second
  // claim, whether from another file or from the same list, and the map later exposes stored
  // chunks nobody claims.
  std::map<std::uint32_t, std::string> owner;
  for (const auto& [key, meta] : records->files) {
    if (meta.chunk_count != meta.chunk_ids.size()) problems.push_back(key + ": chunk_count disagrees");
    for (const std::uint32_t id : meta.chunk_ids) {
      if (!owner.emplace(id, key).second) problems.push_back(fmt::format("chunk {} recorded twice", id));
      const auto found = stored.find(id);
      if (found == stored.end()) {
        // The stored path is compared with the lossy UTF-8 form of the key, so a file name with
        // invalid bytes does not count as a mismatch.
        problems.push_back(fmt::format("{}: recorded chunk {} is not stored", key, id));
      } else if (found->second != vexdig::to_utf8_lossy(key)) {
        problems.push_back(fmt::format("{}: chunk {} is stored under {}", key, id, found->second));
      }
    }
    if (!fs::exists(fs::path(key))) {
      problems.push_back(key + ": recorded but gone");
    } else if (!meta.hash.empty()) {
      // A file that cannot be hashed becomes a problem of its own and the loop goes on. Records
      // with an empty hash skip the content comparison altogether.
      try {
        if (vexdig::file_content_hash(key) != meta.hash) problems.push_back(key + ": content changed since recorded");
      } catch (const std::exception& e) {
        problems.push_back(key + ": " + e.what());
      }
    }
  }
  // The reverse direction: the loop above finds recorded chunks that are not stored, this one
  // stored chunks that are not recorded.
  for (const auto& [id, path] : stored) {
    if (!owner.contains(id)) problems.push_back(fmt::format("chunk {} of {} is recorded by no file", id, path));
  }
  try {
    const auto text_index = vexdig::fts::FtsStore::open(store_dir);
    std::vector<std::uint32_t> ids;
    for (const auto& [id, path] : stored) ids.push_back(id);
    if (text_index.chunk_ids() != ids) {
      problems.push_back(fmt::format("the full-text index holds {} chunk ids for {} stored chunks, or other ones",
                                     text_index.chunk_ids().size(), ids.size()));
    }
    // Checked apart from the ids, since the two can differ: ids 1 and 2 with three live documents
    // pass the test above and fail here.
    if (text_index.num_docs() != ids.size()) {
      problems.push_back(
          fmt::format("the full-text index holds {} live documents for {} stored chunks", text_index.num_docs(), ids.size()));
    }
    // An index without a synced sequence is unequal to any change number and is reported as change
    // 0.
    if (text_index.synced_sequence() != store.change_sequence()) {
      problems.push_back(fmt::format("the full-text index is in step with change {} of the store's {}",
                                     text_index.synced_sequence().value_or(0), store.change_sequence()));
    }
  } catch (const std::exception& e) {
    problems.push_back(fmt::format("full-text index: {}", e.what()));
  }
  // Optional, because the checks so far start from records and chunks and cannot notice a file
  // that has neither.
  if (options.every_file_recorded) {
    for (const vexdig::DiscoveredFile& file : vexdig::FileWalker{.root = root}.walk().files) {
      if (!records->files.contains(file.path.native())) problems.push_back(file.path.string() + ": not recorded");
    }
  }
  return problems;
}

// An empty result means either that the index agrees with the store or that it does not claim to
// be in step, so callers cannot tell the two apart.
std::vector<std::string> in_step_text_index_problems(const fs::path& root) {
  const fs::path store_dir = root / ".vexdig.db";
  try {
    const vexdig::FileMetaStore records = vexdig::decode_file_meta(test_support::read_file(store_dir / "file_meta.json"));
    vexdig::QUIET_MODE.store(true);
    const auto store = vexdig::vectordb::VectorStore::open(store_dir, records.dimensions);
    const auto text_index = vexdig::fts::FtsStore::open(store_dir);
    // An index at another change may rightly hold other chunks, so its contents are not judged.
    if (text_index.synced_sequence() != store.change_sequence()) return {};
    std::vector<std::uint32_t> ids;
    {
      auto txn = store.begin_read();
      // Ids are kept in visiting order and compared unsorted, so the visit must follow the same
      // order as chunk_ids.
      store.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string&) { ids.push_back(id); });
    }
    std::vector<std::string> problems;
    const std::vector<std::uint32_t> indexed = text_index.chunk_ids();
    if (indexed != ids || text_index.num_docs() != ids.size()) {
      problems.push_back(fmt::format(
          "the full-text index is in step with change {} and holds {} live documents of {} chunk ids for {} stored chunks",
          store.change_sequence(), text_index.num_docs(), indexed.size(), ids.size()));
    }
    return problems;
  } catch (const std::exception& e) {
    // Unlike in store_problems, a failure to open either store also ends up here as a single
    // problem line.
    return {fmt::format("the store cannot be read: {}", e.what())};
  }
}

}  // namespace vexdig_test
