/*
 * Wraps another directory, records the files created through it and deletes those no longer in
 * use. The list is kept in memory, shared by all copies under one mutex, and saved to
 * MANAGED_FILEPATH when it changes. A file is listed before it is created, so a crash in between
 * leaves a listed file that does not exist rather than a file that garbage collection cannot find.
 * Streamed files get a footer that open_read checks and strips; atomic reads and writes do without
 * one.
 */
#include "kerrix/directory/managed_directory.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "kerrix/directory/directory_error.h"
#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/footer.h"
#include "kerrix/kerrix_error.h"
#include "kerrix_common/debug_string.h"
#include "kerrix_common/utf8.h"
#include "logging/log.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
namespace fs = std::filesystem;

constexpr const char* kManagedDirectoryLogTarget = "kerrix::directory::managed_directory";

// Only a view: the text must outlive the span.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::set<fs::path> parse_managed_paths(const std::vector<uint8_t>& bytes) {
  const std::string text = kerrix_common::to_utf8_lossy(bytes);
  std::set<fs::path> paths;
  try {
    const nlohmann::json list = nlohmann::json::parse(text);
    // Thrown to reach the handler below, which reports a wrong shape and broken JSON alike as data
    // corruption.
    if (!list.is_array()) throw std::invalid_argument("expected an array of file names");
    for (const auto& entry : list) {
      if (!entry.is_string()) throw std::invalid_argument("expected an array of file names");
      paths.insert(entry.get<std::string>());
    }
  } catch (const std::exception& error) {
    throw KerrixError::data_corruption(DataCorruption::with_path(
        MANAGED_FILEPATH,
        fmt::format("Managed file cannot be deserialized: {}. ", kerrix_common::quoted(error.what()))));
  }
  return paths;
}

// "[\"a\",\"b\"]\n"; a path that is not UTF-8 cannot be written.
std::string serialize_managed_paths(const std::set<fs::path>& paths) {
  std::string text;
  text.reserve(128);
  text += "[";
  for (const fs::path& path : paths) {
    const std::string name = path.string();
    if (!kerrix_common::is_valid_utf8(bytes_of(name))) {
      throw IoError(IoErrorKind::InvalidData,
                    "managed file name " + kerrix_common::quoted(name) + " is not valid UTF-8");
    }
    // A size above 1 means that a name already follows the opening bracket.
    if (text.size() > 1) text += ",";
    text += nlohmann::json(name).dump();
  }
  text += "]\n";
  return text;
}

}  // namespace

ManagedDirectory ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto meta = std::make_shared<SharedMeta>();
  try {
    meta->info.managed_paths = parse_managed_paths(directory->atomic_read(MANAGED_FILEPATH));
  } catch (const OpenReadError& error) {
    // A missing list means that nothing has been registered yet, so the set stays empty; other
    // failures stop the opening.
    if (error.kind() != OpenReadError::Kind::FileDoesNotExist) throw KerrixError::open_read(error);
  }
  return ManagedDirectory(std::move(directory), std::move(meta));
}

// The inner directory is cloned but the list and its mutex are shared, so a file registered
// through one copy is known to the others.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->box_clone()), meta_informations_(other.meta_informations_) {}

// The first character of the whole path decides: ".lock" is not managed, "meta.json" and
// "sub/.lock" are. A dotted name that is not valid UTF-8 still counts as managed.
bool ManagedDirectory::is_managed(const fs::path& path) {
  const std::string name = path.string();
  return name.empty() || name[0] != '.' || !kerrix_common::is_valid_utf8(bytes_of(name));
}

std::set<fs::path> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(meta_informations_->mutex);
  return meta_informations_->info.managed_paths;
}

void ManagedDirectory::register_managed_file(const fs::path& path) const {
  if (!is_managed(path)) return;
  // Held until the list is saved, so that two threads cannot save their lists in the wrong order.
  std::unique_lock lock(meta_informations_->mutex);
  auto& paths = meta_informations_->info.managed_paths;
  // A path already listed needs no second save.
  if (!paths.insert(path).second) return;
  save_managed_paths(paths);
  // With one entry the list file may just have been created, and a new file name is durable only
  // once its directory is synced.
  if (paths.size() == 1) directory_->sync_directory();
}

// Works in two phases: candidates are chosen under the locks, then deleted without them.
// living_files runs with the mutex held for reading, so it must not register a file, which would
// wait for that mutex forever.
GarbageCollectionReport ManagedDirectory::collect_garbage(
    const std::function<std::set<fs::path>()>& living_files) const {
  logging::info(kManagedDirectoryLogTarget, "Garbage collect");
  std::vector<fs::path> candidates;
  {
    // No file can be registered while this is held, so one created after living_files ran cannot
    // turn up below as garbage.
    std::shared_lock read_lock(meta_informations_->mutex);
    std::optional<DirectoryLock> meta_lock;
    try {
      meta_lock.emplace(directory_->acquire_lock(META_LOCK));
    } catch (const LockError& error) {
      logging::error(kManagedDirectoryLogTarget, "Failed to acquire lock for GC");
      throw KerrixError::lock_failure(error);
    }
    std::set<fs::path> living = living_files();
    // The meta file is kept whether or not living_files names it.
    living.insert(META_FILEPATH);
    for (const fs::path& path : meta_informations_->info.managed_paths) {
      if (!living.contains(path)) candidates.push_back(path);
    }
  }  // META_LOCK, then the read lock, released

  GarbageCollectionReport report;
  // The mutex is free here, so other threads can register new files while the deletes run.
  for (const fs::path& path : candidates) {
    try {
      directory_->delete_file(path);
      logging::info(kManagedDirectoryLogTarget, "Deleted {}", kerrix_common::quoted(path.string()));
      report.deleted.push_back(path);
    } catch (const DeleteError& error) {
      // A file already gone counts as deleted, so its entry leaves the list. After other failures
      // the entry stays, and the next collection tries again.
      if (error.kind() == DeleteError::Kind::FileDoesNotExist) {
        report.deleted.push_back(path);
      } else {
        logging::error(kManagedDirectoryLogTarget, "Failed to delete {}", kerrix_common::quoted(path.string()));
        report.failed.push_back(path);
      }
    }
  }
  if (!report.deleted.empty()) {
    std::unique_lock write_lock(meta_informations_->mutex);
    auto& paths = meta_informations_->info.managed_paths;
    // Erases from the current list instead of saving the one read earlier, as files may have been
    // registered since.
    for (const fs::path& path : report.deleted) paths.erase(path);
    convert_errors([&] {
      // The deletes are synced before the list shrinks; in the other order a crash could bring
      // back a file that is no longer listed.
      directory_->sync_directory();
      save_managed_paths(paths);
    });
  }
  return report;
}

// Callers hold the mutex exclusively. Writing through directory_ keeps the list file itself from
// being registered.
void ManagedDirectory::save_managed_paths(const std::set<fs::path>& paths) const {
  directory_->atomic_write(MANAGED_FILEPATH, bytes_of(serialize_managed_paths(paths)));
}

std::unique_ptr<Directory> ManagedDirectory::box_clone() const {
  return std::make_unique<ManagedDirectory>(*this);
}

std::string ManagedDirectory::debug_string() const {
  std::vector<std::string> names;
  for (const fs::path& path : managed_paths()) names.push_back(kerrix_common::quoted(path.string()));
  return fmt::format(
      "ManagedDirectory {{ directory: {}, meta_informations: MetaInformation {{ managed_paths: {{{}}} }} }}",
      directory_->debug_string(), fmt::join(names, ", "));
}

std::shared_ptr<const kerrix_common::FileHandle> ManagedDirectory::get_file_handle(const fs::path& path) const {
  // The handle covers the body only, so its length and offsets leave out the footer.
  return kerrix_common::make_file_handle(open_read(path));
}

kerrix_common::FileSlice ManagedDirectory::open_read(const fs::path& path) const {
  const kerrix_common::FileSlice file = directory_->open_read(path);
  std::pair<Footer, kerrix_common::FileSlice> split;
  try {
    split = Footer::read_from_end(file);
  } catch (const IoError& error) {
    throw OpenReadError::io(share(error), path);
  }
  // Outside the try block, because this throws an OpenReadError of its own that needs no
  // conversion.
  Footer::check_compatible(split.first);
  return std::move(split.second);
}

// The list is not touched: the entry stays until collect_garbage finds the file gone and drops it.
void ManagedDirectory::delete_file(const fs::path& path) const {
  directory_->delete_file(path);
}

bool ManagedDirectory::exists(const fs::path& path) const {
  return directory_->exists(path);
}

WritePtr ManagedDirectory::open_write(const fs::path& path) const {
  try {
    // Must come before the file is created, for the crash case described at the top.
    register_managed_file(path);
  } catch (const IoError& error) {
    throw OpenWriteError::io(share(error), path);
  }
  // The inner WritePtr is unwrapped, so that bytes pass through only one WritePtr, the returned
  // one, on their way to FooterWriter.
  std::unique_ptr<TerminatingWrite> inner = std::move(directory_->open_write(path)).into_inner();
  return WritePtr(std::make_unique<FooterWriter>(std::move(inner)));
}

std::vector<uint8_t> ManagedDirectory::atomic_read(const fs::path& path) const {
  return directory_->atomic_read(path);
}

// The bytes are stored without a footer, so such a file is to be read with atomic_read; open_read
// would look for a footer at its end.
void ManagedDirectory::atomic_write(const fs::path& path, std::span<const uint8_t> bytes) const {
  register_managed_file(path);
  directory_->atomic_write(path, bytes);
}

void ManagedDirectory::sync_directory() const {
  directory_->sync_directory();
}

DirectoryLock ManagedDirectory::acquire_lock(const Lock& lock) const {
  return directory_->acquire_lock(lock);
}

WatchHandle ManagedDirectory::watch(WatchCallback callback) const {
  return directory_->watch(std::move(callback));
}

}  // namespace kerrix
