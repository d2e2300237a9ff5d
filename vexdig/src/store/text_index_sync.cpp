#include "store/text_index_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

#include "common/error.h"

namespace vexdig::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBuildingLine = "🔄 Building full-text search index...";

void say(BuildLines lines, std::string_view line, bool first) {
  if (lines == BuildLines::None) return;
  if (lines == BuildLines::Build) {
    fmt::print(stdout, "{}{}\n", first ? "\n" : "", line);
    std::fflush(stdout);
    return;
  }
  std::fflush(stdout);
  fmt::print(stderr, "{}\n", line);
  std::fflush(stderr);
}

// Adds the chunk `id` from its record; a chunk whose record is gone has nothing to add.
void add_from_record(fts::FtsStore& index, const vectordb::VectorStore& vectors, const bosquet::lmdb::Txn& txn,
                     std::uint32_t id) {
  const std::optional<vectordb::ChunkMetadata> record = vectors.get_chunk(txn, id);
  if (record) index.add_chunk(id, record->content, record->path, record->signature, record->kind);
}

// The index of the folder, created afresh when the one there has another schema.
fts::FtsStore open_for_writing(const fs::path& store_dir, bool& reconcile) {
  try {
    return fts::FtsStore::create(store_dir);
  } catch (const fts::SchemaMismatch&) {
    reconcile = true;
  }
  fts::FtsStore::remove(store_dir);
  return fts::FtsStore::create(store_dir);
}

}  // namespace

TextIndexUpdate TextIndexUpdate::begin(const vectordb::VectorStore& vectors) {
  bool reconcile = !fts::FtsStore::exists(vectors.folder());
  fts::FtsStore index = open_for_writing(vectors.folder(), reconcile);
  index.take_writer();
  const std::uint64_t sequence = vectors.change_sequence();
  reconcile = reconcile || index.synced_sequence() != sequence;
  return {std::move(index), sequence, reconcile};
}

void TextIndexUpdate::finish(const vectordb::VectorStore& vectors,
                             std::initializer_list<std::span<const std::uint32_t>> removed,
                             std::span<const std::uint32_t> added, BuildLines lines) {
  if (reconcile_) {
    say(lines, kBuildingLine, true);
    reconcile(vectors);
    index_.release_writer();
    say(lines, fmt::format("✅ FTS index built ({} documents)", index_.num_docs()), false);
    return;
  }
  std::vector<std::uint32_t> gone;
  for (const std::span<const std::uint32_t> ids : removed) gone.insert(gone.end(), ids.begin(), ids.end());
  const std::uint64_t sequence = vectors.change_sequence();
  if (gone.empty() && added.empty() && sequence == sequence_) {
    index_.release_writer();
    return;
  }
  index_.delete_chunks(gone);
  const bosquet::lmdb::Txn txn = vectors.begin_read();
  for (const std::uint32_t id : added) add_from_record(index_, vectors, txn, id);
  index_.commit(sequence);
  index_.release_writer();
}

void TextIndexUpdate::reconcile(const vectordb::VectorStore& vectors) {
  const std::vector<std::uint32_t> indexed = index_.chunk_ids();
  const bosquet::lmdb::Txn txn = vectors.begin_read();
  std::vector<std::uint32_t> recorded;
  vectors.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string&) { recorded.push_back(id); });
  std::vector<std::uint32_t> stale;
  std::set_difference(indexed.begin(), indexed.end(), recorded.begin(), recorded.end(), std::back_inserter(stale));
  index_.delete_chunks(stale);
  std::vector<std::uint32_t> missing;
  std::set_difference(recorded.begin(), recorded.end(), indexed.begin(), indexed.end(), std::back_inserter(missing));
  for (const std::uint32_t id : missing) add_from_record(index_, vectors, txn, id);
  index_.commit(vectors.change_sequence());
}

}  // namespace vexdig::store
