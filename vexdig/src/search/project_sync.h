// The incremental update of a project's store (`search --sync`): every walked file whose
// content changed since its file record is chunked, embedded and stored again in place of
// its old chunks, files that are gone lose their chunks and records, and when anything
// changed the nearest-neighbour index is rebuilt and "file_meta.json" saved atomically.
//
//   int synced = sync_project(canonical_root / ".vexdig.db", ModelType::default_model());
//
// Prints its lines on standard output whatever QUIET_MODE says ("🔄 Syncing database...",
// "  📝 <path>", "  🗑️  <path> (deleted)", then "  ✅ Already up to date" or the rebuild
// lines and "  ✅ <n> file(s) synced"); the services it calls add theirs.
//
// A failure part way (embedding, storing, a file that cannot be checked) still rebuilds the
// index and saves the records of the files finished before it, then rethrows, so the store
// never holds chunks that no record names. A changed file that is not UTF-8 text gets a
// record without chunks; one whose bytes cannot be read loses its record; both are picked
// up again once they change. A file that vanishes between the walk and its check counts as
// deleted. Throws vexdig::Error.
#pragma once

#include <filesystem>

#include "embed/model_type.h"

namespace vexdig::search {

// Syncs the project whose store folder is `store_dir` (its parent, canonical, is the root
// walked), with the model's own dimensions. Gives the number of files synced.
int sync_project(const std::filesystem::path& store_dir, ModelType model);

}  // namespace vexdig::search
