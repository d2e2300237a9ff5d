// Live re-indexing for `vexdig serve`: settled file events below the project root become a
// batch of paths; each path is re-indexed when it exists when the batch is applied and
// removed when it does not, one after another; a batch ends with an index rebuild when the
// store needs one and an atomic save of file_meta.json.
//
//   std::jthread watcher(watch_loop, root, state);   // until stop is requested or a fatal error
//
// A path is passed over at once when one of its components below the root is ".git",
// ".vexdig.db", "node_modules", "target", ".venv" or "__pycache__", when its last component
// ends with ".lock" or ".pyc", or when its last component begins with ".". A batch then
// keeps only what the walker of the index decides belongs to the project (its ignore files,
// gitignore rules, skipped names, unknown and binary files: `FileWalker::lists`), and the
// recorded paths that are gone or no longer listed, whose chunks go. A change to nothing
// else, such as a server's own output file inside the project, makes no batch.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <stop_token>
#include <vector>

#include "server/server_state.h"
#include "store/pending_changes.h"
#include "watch/watch_event.h"

namespace vexdig {

// Whether changes to `path` (below `root`) are applied.
[[nodiscard]] bool is_watched_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The paths of one cycle, each once, in the order they were first named.
struct ChangeBatch {
  std::vector<std::filesystem::path> paths;
  std::set<std::filesystem::path> seen;  // compared component by component
  bool rescan = false;                   // events were lost: every file must be checked
};

// Adds the created, modified and removed paths of `result` that pass is_watched_path. Error
// results are logged as warnings (target "vexdig::watch"); a lost-events error asks for a
// rescan.
void collect_changes(const std::filesystem::path& root, const DebouncedResult& result, ChangeBatch& batch);

// Adds every indexable file below the root and every recorded path, so that a batch
// applied afterwards brings store and records in line with the files.
void add_rescan_paths(ServerState& state, ChangeBatch& batch);

// Adds the paths `add_rescan_paths` would add whose records no longer describe them: files
// that are new, changed or gone.
void add_stale_paths(ServerState& state, ChangeBatch& batch);

// When its record says `path` changed, prints "  📝 Re-indexing: <path>", reads, chunks and
// embeds it and adds its old chunk ids and new chunks to `changes`. When that fails, the
// old chunks and the record are still given up (they describe content the file no longer
// has), so that the next event indexes it afresh; then the error is thrown.
void reindex_file(ServerState& state, const std::filesystem::path& path, store::PendingChanges& changes);

// Gives up the chunks and record of a file that is gone, or for a folder that is gone
// those of every recorded file below it. Prints "  🗑️  Removing: <path> (<n> chunks)" for
// each file that had chunks.
void remove_file(ServerState& state, const std::filesystem::path& path, store::PendingChanges& changes);

// Keeps the paths of the batch that concern the project (see above); nothing to do when
// none does. Then, under the store's writer lock (waiting for another process's write):
// first, when another process wrote the store since the last batch, reloads file_meta.json
// and brings store and records in line (`reconcile_store`); then gathers every path (printing
// one error line for each that fails; a file no longer listed loses its chunks and record
// as if deleted) and applies all of them in one store transaction with the index brought up
// to date, so searches answer from the old index until the new one is committed; then
// records the files and saves file_meta.json; then brings the full-text index in step with
// the same changes and commits it (store/text_index_sync.h). Throws when the store update,
// the save or the full-text update fails.
void apply_batch(ServerState& state, const ChangeBatch& batch);

// Watches `root` (canonical) recursively and applies each settled batch, until `stop` is
// requested or a fatal error, which it prints as "File watcher error: <error>" on standard
// error before it returns.
void watch_loop(std::stop_token stop, std::filesystem::path root, std::shared_ptr<ServerState> state);

}  // namespace vexdig
