/*
 * Carries one change of the vector store over to the full-text index. `begin` opens the index
 * before the change and decides whether it can be updated in place, must be compared with the
 * chunk records, or has to be created empty. `finish` then runs `apply` or `reconcile`, and either
 * one commits the store's change sequence, which the next `begin` compares to choose the short
 * path. Damage met in `finish` leads to one fresh build from the records, while a failure that a
 * rebuild cannot mend ends in an Error.
 */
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

// `first` puts an empty line before the text, in Build mode only. Standard output is flushed
// before standard error is written, so that the two appear in order.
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

// The one line of a write that found the index unusable and builds it afresh.
void report_rebuild(std::string_view cause) {
  std::fflush(stdout);
  fmt::print(stderr, "⚠️  The full-text index is rebuilt from the stored chunks: {}\n", cause);
  std::fflush(stderr);
}

// A failure that a rebuild cannot mend (a full disk, a store that may not be written), in
// words, saying what the next write does about it.
[[noreturn]] void fail_unmended(const fts::IndexError& error) {
  throw Error(fmt::format("{}. The stored chunks are kept; the next update brings the full-text index back in step.",
                          error.message()));
}

// Adds the chunk `id` from its record; a chunk whose record is gone has nothing to add.
void add_from_record(fts::FtsStore& index, const vectordb::VectorStore& vectors, const bosquet::lmdb::Txn& txn,
                     std::uint32_t id) {
  const std::optional<vectordb::ChunkMetadata> record = vectors.get_chunk(txn, id);
  if (record) index.add_chunk(id, record->content, record->path, record->signature, record->kind);
}

// An empty index in place of whatever the folder held, with its writer taken.
fts::FtsStore fresh_index(const fs::path& store_dir) {
  fts::FtsStore::remove(store_dir);
  fts::FtsStore index = fts::FtsStore::create(store_dir);
  index.take_writer();
  return index;
}

// Why the index does not hold one live document per stored chunk; nothing when it does.
std::optional<std::string> count_fault(const fts::FtsStore& index, const vectordb::VectorStore& vectors) {
  const std::uint64_t documents = index.num_docs();
  // Equal counts do not prove equal ids: documents {1, 2} and chunks {2, 3} pass here, and the
  // sequence comparison in `begin` is the further test.
  if (documents == vectors.chunk_count()) return std::nullopt;
  return fmt::format("it holds {} documents for {} stored chunks", documents, vectors.chunk_count());
}

// Why the folder holds no index although something stands in its place; nothing for a
// folder that is simply not there (or empty).
std::optional<std::string> missing_fault(const fs::path& store_dir) {
  const fs::path folder = store_dir / fts::FtsStore::kFolderName;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as something standing
  // there.
  const fs::file_status status = fs::symlink_status(folder, ec);
  if (ec || !fs::exists(status)) return std::nullopt;
  if (!fs::is_directory(status)) return "its folder is a file, not a folder";
  if (fs::is_empty(folder, ec) || ec) return std::nullopt;
  return fmt::format("its file {} is missing", fts::FtsStore::kMetaFileName);
}

}  // namespace

TextIndexUpdate TextIndexUpdate::begin(const vectordb::VectorStore& vectors, IndexCheck check) {
  const fs::path& store_dir = vectors.folder();
  const std::uint64_t sequence = vectors.change_sequence();
  std::optional<std::string> cause;
  if (fts::FtsStore::marked_for_rebuild(store_dir)) {
    cause = "a search could not read it";
  } else if (!fts::FtsStore::exists(store_dir)) {
    cause = missing_fault(store_dir);
  } else {
    try {
      fts::FtsStore index = fts::FtsStore::create(store_dir);
      index.take_writer();
      if (check == IndexCheck::Full) index.verify();
      cause = count_fault(index, vectors);
      if (!cause) {
        // With the store at sequence 12 and the index at 11, the index missed a write although the
        // counts agree, so `finish` has to reconcile.
        const bool in_step = index.synced_sequence() == sequence;
        return {std::move(index), store_dir, sequence, !in_step};
      }
    } catch (const fts::SchemaMismatch&) {  // NOLINT(bugprone-empty-catch): an older layout, built again quietly
    } catch (const fts::IndexError& error) {
      if (!error.rebuilds()) fail_unmended(error);
      cause = error.reason();
    }
  }
  // No cause means a folder that is missing or empty, or an older layout; these are built without
  // a warning. An index opened above has gone out of scope by now, before its folder is removed.
  if (cause) report_rebuild(*cause);
  try {
    return {fresh_index(store_dir), store_dir, sequence, true};
  } catch (const fts::IndexError& error) {
    fail_unmended(error);
  }
}

void TextIndexUpdate::finish(const vectordb::VectorStore& vectors,
                             std::initializer_list<std::span<const std::uint32_t>> removed,
                             std::span<const std::uint32_t> added, BuildLines lines) {
  std::vector<std::uint32_t> gone;
  for (const std::span<const std::uint32_t> ids : removed) gone.insert(gone.end(), ids.begin(), ids.end());
  const std::uint64_t sequence = vectors.change_sequence();
  // The sequence is compared too because a commit may change no ids; returning then would leave
  // the index behind the store and make the next write reconcile.
  if (!reconcile_ && gone.empty() && added.empty() && sequence == sequence_) {
    index_->release_writer();
    return;
  }
  if (reconcile_) say(lines, kBuildingLine, true);
  try {
    if (reconcile_) {
      reconcile(vectors);
    } else {
      apply(vectors, gone, added);
    }
    if (const std::optional<std::string> cause = count_fault(*index_, vectors)) {
      // Thrown to reach the handler below, which takes a wrong count like damage met while reading
      // or writing.
      throw fts::IndexError(fts::IndexFault::Damaged, store_dir_ / fts::FtsStore::kFolderName,
                            fmt::format("after the update {}", *cause));
    }
  } catch (const fts::IndexError& error) {
    if (!error.rebuilds()) fail_unmended(error);
    report_rebuild(error.reason());
    if (!reconcile_) say(lines, kBuildingLine, true);
    // Set so that the closing line with the document count is printed for this rebuild too.
    reconcile_ = true;
    // The broken index is let go before fresh_index removes its folder. A second failure is final.
    index_.reset();
    try {
      index_.emplace(fresh_index(store_dir_));
      reconcile(vectors);
    } catch (const fts::IndexError& again) {
      fail_unmended(again);
    }
  }
  index_->release_writer();
  if (reconcile_) say(lines, fmt::format("✅ FTS index built ({} documents)", index_->num_docs()), false);
}

void TextIndexUpdate::apply(const vectordb::VectorStore& vectors, std::span<const std::uint32_t> gone,
                            std::span<const std::uint32_t> added) {
  // Deletions go first, so that an id found in both lists gets its new document after the old one
  // is deleted.
  index_->delete_chunks(gone);
  const bosquet::lmdb::Txn txn = vectors.begin_read();
  for (const std::uint32_t id : added) add_from_record(*index_, vectors, txn, id);
  index_->commit(vectors.change_sequence());
}

void TextIndexUpdate::reconcile(const vectordb::VectorStore& vectors) {
  const std::vector<std::uint32_t> indexed = index_->chunk_ids();
  const bosquet::lmdb::Txn txn = vectors.begin_read();
  std::vector<std::uint32_t> recorded;
  vectors.for_each_chunk_path(txn, [&](std::uint32_t id, const std::string&) { recorded.push_back(id); });
  std::vector<std::uint32_t> stale;
  // set_difference needs both lists in ascending order, so chunk_ids and for_each_chunk_path must
  // deliver ids that way. With {1, 2, 5} indexed and {2, 5, 6} recorded, 1 is stale and 6 is
  // missing; an empty index gets every record added.
  std::set_difference(indexed.begin(), indexed.end(), recorded.begin(), recorded.end(), std::back_inserter(stale));
  index_->delete_chunks(stale);
  std::vector<std::uint32_t> missing;
  std::set_difference(recorded.begin(), recorded.end(), indexed.begin(), indexed.end(), std::back_inserter(missing));
  for (const std::uint32_t id : missing) add_from_record(*index_, vectors, txn, id);
  // The sequence is handed over with the commit of the documents, so a stop before this point
  // leaves the old sequence in place and the next write reconciles.
  index_->commit(vectors.change_sequence());
}

}  // namespace vexdig::store
