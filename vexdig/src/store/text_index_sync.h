// Keeping the full-text index (fts/) in step with the chunks of the vector store. Every path
// that changes the chunks runs one update, under the store's writer lock, around its own
// changes:
//
//   store::WriterLock lock = store::WriterLock::acquire(store_dir);
//   store::TextIndexUpdate text = store::TextIndexUpdate::begin(vectors);   // before any change
//   const store::Repair repair = store::reconcile_store(vectors, file_meta, root);
//   const auto ids = vectors.update_chunks(removed, std::move(added));
//   text.finish(vectors, {repair.deleted_ids, removed}, ids);
//
// The index records, as the payload of each commit, the vector store's change sequence it
// is in step with. When it is, `finish` deletes the removed ids, adds the new chunks from
// their records and commits the sequence after the path. When it records another sequence
// than the store had as the path began (a writer stopped between its two commits, a store
// of an older vexdig, a payload above the store's), `finish` reconciles instead: ids without
// a chunk record are deleted and records without a document added, and the lines "🔄
// Building full-text search index..." and "✅ FTS index built ({n} documents)" are printed.
//
// The index is derived data: one that is missing or has another schema is created afresh
// and reconciled; so is one that cannot be opened, read or written for any reason but a full
// disk or a store that may not be written (files missing, cut short or failing their
// checksums, a damaged meta file, a lock file that is a folder), one whose live documents are
// not as many as the stored chunks, and one a search marked for rebuild. Checksums are read
// where a write starts from an index it has not seen (IndexCheck::Full); a served batch
// checks only what opening the index reads and the document count (IndexCheck::Light), so
// that its cost does not grow with the index. Such a rebuild,
// also when `finish` meets the damage, prints one line naming its cause, "⚠️  The full-text
// index is rebuilt from the stored chunks: <cause>", and happens within the same write, so
// the path ends with both stores in step. A full disk or a store that may not be written is
// an error in words; the vector store's own changes are then committed and the store's
// pending-write marker stays, so that the next write reconciles. A kill at any moment so
// leaves an index that the next write repairs; searches skip hits whose record is gone
// meanwhile. Errors are vexdig::Error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>

#include "fts/fts_store.h"
#include "vectordb/vector_store.h"

namespace vexdig::store {

// How much of the index `begin` reads before the path changes the store.
enum class IndexCheck {
  // Every file of the committed segments against the checksum in its footer, then the live
  // document count: start-up, `search --sync` and the index command, the paths that repair.
  Full,
  // What opening the index reads (the meta file, each segment file's footer) and the live
  // document count, whatever the index's size: the server's batches, which run after a full
  // check at start-up and are told of damage found meanwhile by the searches' rebuild mark.
  Light,
};

// Where the build lines of a reconcile go.
enum class BuildLines {
  Repair,  // standard error: a write path that found the index out of step
  Build,   // standard output, after an empty line: the index command's own step
  None,    // nowhere: a path that prints its own lines
};

class TextIndexUpdate {
 public:
  // Opens or creates the index of the vector store's folder and takes its writer, checks
  // its files as `check` says and its document count, and reads the store's change
  // sequence. Call it under the writer lock, before the path changes the store.
  [[nodiscard]] static TextIndexUpdate begin(const vectordb::VectorStore& vectors, IndexCheck check = IndexCheck::Full);

  // Whether `finish` rebuilds from the chunk records rather than applying the changes.
  [[nodiscard]] bool reconciles() const { return reconcile_; }

  // Applies the path's changes (the ids it removed, in any number of lists, and the ids of
  // the chunks it added) or reconciles, commits with the store's change sequence and
  // releases the writer. A path that changed nothing writes nothing.
  void finish(const vectordb::VectorStore& vectors, std::initializer_list<std::span<const std::uint32_t>> removed,
              std::span<const std::uint32_t> added, BuildLines lines = BuildLines::Repair);

 private:
  TextIndexUpdate(fts::FtsStore index, std::filesystem::path store_dir, std::uint64_t sequence, bool reconcile)
      : index_(std::move(index)), store_dir_(std::move(store_dir)), sequence_(sequence), reconcile_(reconcile) {}

  void apply(const vectordb::VectorStore& vectors, std::span<const std::uint32_t> gone,
             std::span<const std::uint32_t> added);
  void reconcile(const vectordb::VectorStore& vectors);

  std::optional<fts::FtsStore> index_;  // empty only while it is built afresh
  std::filesystem::path store_dir_;
  std::uint64_t sequence_;  // the store's change sequence as the path began
  bool reconcile_;
};

}  // namespace vexdig::store
