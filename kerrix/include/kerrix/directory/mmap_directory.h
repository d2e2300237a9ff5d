// The Directory over one folder of the file system. Reads are served from read-only shared
// memory maps, one per file while any reader holds it (a cache of weak references);
// `open_write` creates new files whose writers sync them to storage when terminated;
// `atomic_write` replaces a file through a temporary ".tmp??????" file, fsync and rename,
// then syncs the folder; locks are `flock` locks on lock files; "meta.json" is watched by
// polling (FileWatcher).
//
//   MmapDirectory dir = MmapDirectory::open("/project/.vexdig.db/fts");
//   FileSlice bytes = dir.open_read("meta.json");
//
// Copies (`box_clone`, copy construction) share the cache and the watcher. Thread safety:
// every operation may be called from any thread.
#pragma once

#include <filesystem>
#include <memory>

#include "kerrix/directory/directory.h"

namespace kerrix {

class MmapDirectory final : public Directory {
 public:
  // The folder must exist. Throws OpenDirectoryError carrying `path` as given.
  [[nodiscard]] static MmapDirectory open(const std::filesystem::path& path);

  // The canonical absolute folder.
  [[nodiscard]] const std::filesystem::path& root_path() const;

  [[nodiscard]] std::unique_ptr<Directory> box_clone() const override;
  // "MmapDirectory(\"/canonical/root\")"
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(
      const std::filesystem::path& path) const override;
  void delete_file(const std::filesystem::path& path) const override;
  [[nodiscard]] bool exists(const std::filesystem::path& path) const override;
  [[nodiscard]] WritePtr open_write(const std::filesystem::path& path) const override;
  [[nodiscard]] std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const override;
  void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  void sync_directory() const override;
  [[nodiscard]] DirectoryLock acquire_lock(const Lock& lock) const override;
  [[nodiscard]] WatchHandle watch(WatchCallback callback) const override;

 private:
  struct Inner;
  explicit MmapDirectory(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

}  // namespace kerrix
