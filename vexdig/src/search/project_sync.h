// The incremental update of a project's store (`search --sync`): every walked file whose
// content changed since its file record is chunked, embedded and stored again in place of
// its old chunks, files that are gone or no longer walked lose their chunks and records (as
// "(deleted)"), and when anything
// changed the nearest-neighbour index is rebuilt and "file_meta.json" saved atomically.
//
//   int synced = sync_project(canonical_root / ".vexdig.db", ModelType::default_model());
//
// Prints its lines on standard output whatever QUIET_MODE says ("🔄 Syncing database...",
// "  📝 <path>", "  🗑️  <path> (deleted)", then "  ✅ Already up to date" or the rebuild
// lines and "  ✅ <n> file(s) synced"); the services it calls add theirs.
//
// The sync holds the store's writer lock throughout (waiting for another writer first) and
// starts by bringing the store and its records back in line (`reconcile_store`), so that
// whatever an earlier writer left half done is repaired or indexed again; records of files
// outside the project (a copied or moved project) count as deleted. A model other than the
// one the records were made for empties the store before every file is added again, and
// metadata.json then names the new model; a sync that ends with the store in line writes
// metadata.json when it is missing or unreadable (an index run that did not finish), so the
// repaired store counts as complete. Changes are gathered file by file and applied in
// one store transaction, so readers never see a half-built index; a failure part way still
// applies and records the files finished before it, then rethrows. A changed file that is
// not UTF-8 text gets a record without chunks; one whose bytes cannot be read a record of
// its time and size alone, so that it counts as unchanged until either changes. A file that
// vanishes between the walk and its check counts as deleted. The full-text index follows the
// store's changes in the same run (store/text_index_sync.h): an index in step is not
// written when nothing changed. Throws vexdig::Error.
#pragma once

#include <filesystem>

#include "embed/model_type.h"

namespace vexdig::search {

// Syncs the project whose store folder is `store_dir` (its parent, canonical, is the root
// walked), with the model's own dimensions. Gives the number of files synced.
int sync_project(const std::filesystem::path& store_dir, ModelType model);

}  // namespace vexdig::search
