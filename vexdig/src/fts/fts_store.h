// The project's full-text store: one kerrix index of the stored chunks in the folder "fts" of
// a store folder, with the five fields chunk_id, content, path, signature and kind
// (docs/store_folder.md). Every path that changes the vector store changes it too, under the
// vector store's chunk ids (store/text_index_sync.h); the search command asks it for BM25
// hits over content and signature and fuses them with the vector hits.
//
//   FtsStore fts = FtsStore::create(store_dir);
//   fts.add_chunk(id, chunk.content, chunk.path, chunk.signature, chunk_kind_name(chunk.kind));
//   fts.delete_chunks(old_ids);
//   fts.commit(vectors.change_sequence());
//   fts.release_writer();
//   for (const FtsHit& hit : FtsStore::open(store_dir).search("parse config")) ...
//
// The writer is created by the first change and holds the index's writer lock until
// `release_writer` or the store's end: one writer per folder, in this or any process.
// Searches and the readers of other processes never wait for it. The engine's failures are
// IndexError (fts_error.h): what failed in words, and whether the index is damaged. The
// store is driven from one thread; `search`, `num_docs`, `chunk_ids`, `synced_sequence` and
// `verify` only read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "fts/fts_error.h"

namespace vexdig::fts {

// `FtsStore::create` found an index whose fields are not the store's.
class SchemaMismatch : public Error {
 public:
  using Error::Error;
};

struct FtsHit {
  std::uint32_t chunk_id = 0;
  float score = 0;  // BM25

  friend bool operator==(const FtsHit&, const FtsHit&) = default;
};

class FtsStore {
 public:
  static constexpr std::string_view kFolderName = "fts";
  // The engine's meta file inside the index folder; its presence marks an index.
  static constexpr std::string_view kMetaFileName = "meta.json";
  // The file beside the index folder that asks the next write to build the index afresh.
  static constexpr std::string_view kRebuildMarkName = "fts.damaged";
  // Hits of one search at most.
  static constexpr std::size_t kSearchLimit = 200;
  // Bytes of a search text read at most, so that a pasted file costs about what the vector
  // half of the search costs: a longer text is cut before its last blank within the limit
  // (inside a character never), and a warning says the rest was ignored.
  static constexpr std::size_t kQueryTextLimit = 4'096;

  // Opens the index of `store_dir`/fts for writing, creating the folder (mode 0777 before
  // the umask) and an empty index when there is no meta file. Fails with SchemaMismatch "The
  // full-text index at \"<folder>\" has another schema" when an existing index's fields differ from
  // the five of this store, and with IndexError when the index or its reader cannot be
  // opened or created (a folder that is a file: damaged).
  [[nodiscard]] static FtsStore create(const std::filesystem::path& store_dir);

  // Opens the index of `store_dir`/fts for reading only; creates nothing. Fails with "FTS
  // index not found at \"<folder>\"" (the folder in quoted form) when its meta file does not
  // exist, with "Missing <field> field" for the first of the five fields the schema lacks,
  // and with IndexError when the index or its reader cannot be opened.
  [[nodiscard]] static FtsStore open(const std::filesystem::path& store_dir);

  // Whether `store_dir`/fts holds a meta file.
  [[nodiscard]] static bool exists(const std::filesystem::path& store_dir);

  // Removes the index of `store_dir`/fts (also a file of that name), its meta file first, so
  // that a removal cut short never leaves an index whose meta file names segments that are
  // gone; then the rebuild mark.
  static void remove(const std::filesystem::path& store_dir);

  // Leaves the rebuild mark in `store_dir`, when it can be written: a search found the index
  // unreadable, so the next write builds it afresh even when it still opens.
  static void mark_for_rebuild(const std::filesystem::path& store_dir);
  [[nodiscard]] static bool marked_for_rebuild(const std::filesystem::path& store_dir);

  FtsStore(FtsStore&&) noexcept;
  FtsStore& operator=(FtsStore&&) noexcept;
  ~FtsStore();

  // Adds one document (an empty content too); not visible to searches before `commit`.
  // Fails when the writer cannot be created: the engine's lock text while another writer
  // holds the index.
  void add_chunk(std::uint32_t chunk_id, std::string_view content, std::string_view path,
                 const std::optional<std::string>& signature, std::string_view kind);
  // Deletes the documents of `ids` at the next commit, in one delete operation; nothing to
  // do for no ids. Fails as `add_chunk` when the writer cannot be created.
  void delete_chunks(std::span<const std::uint32_t> ids);
  // Creates the writer now when there is none, taking the index's writer lock before the
  // caller changes what the index is derived from.
  void take_writer();
  // Commits every added and deleted document, recording `synced_sequence` (when given) as
  // the commit's payload, and reloads the reader; nothing to do without a writer.
  void commit(std::optional<std::uint64_t> synced_sequence = std::nullopt);
  // After a commit: waits (a minute at most) for the merges the writer started, then drops
  // the writer and its lock. Nothing to do without a writer.
  void release_writer();

  // Documents visible to the reader.
  [[nodiscard]] std::uint64_t num_docs() const;
  // The chunk ids of the live documents the reader sees, ascending.
  [[nodiscard]] std::vector<std::uint32_t> chunk_ids() const;
  // The payload of the last commit as `meta.json` records it now; nothing when it has none
  // or it is not a sequence.
  [[nodiscard]] std::optional<std::uint64_t> synced_sequence() const;
  // Reads every file of the committed segments and checks it against the checksum in its
  // footer; a file that is missing, cut short or altered is an IndexError (damaged).
  void verify() const;
  // Up to 200 hits, best first (equal scores in index order), by BM25 over content and
  // signature. A text the query grammar refuses is searched with " ( ) * / : ? [ \ ] ^ { } ~
  // turned into spaces; when that fails too, as a bag of its words (no hits for a text that
  // only excludes). Only the first kQueryTextLimit bytes are read. Fails with IndexError when
  // the index cannot be read.
  [[nodiscard]] std::vector<FtsHit> search(std::string_view query) const;

 private:
  struct Engine;
  explicit FtsStore(std::unique_ptr<Engine> engine);

  std::unique_ptr<Engine> engine_;
};

// `path` as a double-quoted text: \\ \" \t \r \n escaped, other control characters as
// \u{hex}, bytes that are not UTF-8 as \xHH.
[[nodiscard]] std::string quoted_path(const std::filesystem::path& path);

}  // namespace vexdig::fts
