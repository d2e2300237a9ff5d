// The engine's lock files and the fixed file names of an index folder.
#pragma once

#include <filesystem>

#include "kerrix/directory/directory.h"

namespace kerrix {

// The index meta file, also the file the meta-file watcher polls.
inline const std::filesystem::path META_FILEPATH("meta.json");
// The list of files the managed directory created.
inline const std::filesystem::path MANAGED_FILEPATH(".managed.json");

// Held by the one IndexWriter of an index for its whole life; never waits.
inline const Lock INDEX_WRITER_LOCK{".kerrix-writer.lock", false};
// Taken, with waiting, by searcher reloads and garbage collection.
inline const Lock META_LOCK{".kerrix-meta.lock", true};

}  // namespace kerrix
