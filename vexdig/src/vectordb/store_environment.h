// One LMDB environment per store folder per process: LMDB forbids opening the same
// environment twice in one process, so every store value of a folder shares one, which
// closes when the last of them is gone.
#pragma once

#include <bosquet/error.h>
#include <bosquet/lmdb.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"

namespace vexdig::vectordb {

// The settings of every store: a 10 GiB map, at most 10 named databases, files readable
// and writable by the owner only. Read transactions own their reader slots instead of their
// threads (`MDB_NOTLS`), so that a kept read snapshot can serve searches on any thread.
inline constexpr bosquet::lmdb::EnvOptions kStoreEnvOptions{
    .map_size = std::size_t{10} << 30, .max_dbs = 10, .flags = MDB_NOTLS, .mode = 0600};

// "The store at <folder> is damaged (<reason>). Run vexdig index --force to rebuild it."
[[nodiscard]] std::string damaged_store_text(const std::filesystem::path& folder, std::string_view reason);

// A store found damaged, as the error every command ends with: the damaged-store text.
class DamagedStore : public Error {
 public:
  DamagedStore(const std::filesystem::path& folder, std::string_view reason)
      : Error(damaged_store_text(folder, reason)) {}
};

// Whether LMDB's or the index's error means stored pages or bytes that are not sound: a
// broken or missing page, a file that is no environment, bytes that do not decode, a node
// the trees name that is not stored.
[[nodiscard]] bool is_store_damage(const bosquet::Error& error);

// The environment of the existing folder `folder` (compared by canonical path), opened
// now or shared with the store values already holding it. Throws vexdig::Error; with the
// damaged-store text when the data file is shorter than its recorded pages or is no sound
// environment. A page found broken later (a failed LMDB assertion, or a fault inside LMDB's
// code) ends the process with that text and status 1.
[[nodiscard]] std::shared_ptr<const bosquet::lmdb::Env> shared_environment(const std::filesystem::path& folder);

}  // namespace vexdig::vectordb
