// The Directory every index works on: wraps another directory, records every file created
// through it in ".managed.json" (so that garbage collection can delete files no segment
// uses), gives every file opened for writing the footer of footer.h, and checks and strips
// that footer on reads. Other operations pass through.
//
//   ManagedDirectory dir = ManagedDirectory::wrap(std::make_unique<MmapDirectory>(mmap));
//   WritePtr out = dir.open_write("a.idx");   // recorded; footer appended on terminate
//
// Paths whose first character is "." are never recorded. Copies (`box_clone`) share the
// managed set. Thread safety: every operation may be called from any thread; registrations
// are serialized by a lock held across the save of ".managed.json".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <vector>

#include "kerrix/directory/directory.h"

namespace kerrix {

// The outcome of one garbage collection: paths gone (deleted now or found missing) and
// paths whose deletion failed (still managed, tried again by the next collection).
struct GarbageCollectionReport {
  std::vector<std::filesystem::path> deleted;
  std::vector<std::filesystem::path> failed;
};

class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" (missing: an empty set). Throws KerrixError: the read error, or
  // DataCorruption naming ".managed.json" when its content is not a JSON array of strings.
  [[nodiscard]] static ManagedDirectory wrap(std::unique_ptr<Directory> directory);

  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;

  // The managed paths, sorted (for tests and garbage collection).
  [[nodiscard]] std::set<std::filesystem::path> managed_paths() const;
  // Whether files of this name are recorded: all but names starting with ".".
  [[nodiscard]] static bool is_managed(const std::filesystem::path& path);

  // Deletes every managed file outside the living set, which `living_files` computes once
  // the read lock of the managed set and then META_LOCK are held ("meta.json" always
  // lives). Deletions run after both locks are released; when something was deleted the
  // folder is synced and ".managed.json" saved. Throws KerrixError: LockFailure when the
  // meta lock cannot be taken (nothing touched), IoError when the sync or save fails.
  [[nodiscard]] GarbageCollectionReport collect_garbage(
      const std::function<std::set<std::filesystem::path>()>& living_files) const;

  [[nodiscard]] std::unique_ptr<Directory> box_clone() const override;
  [[nodiscard]] std::string debug_string() const override;
  [[nodiscard]] std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(
      const std::filesystem::path& path) const override;
  // The body without its footer. A bad footer: OpenReadError::IoError with the path; an
  // unreadable index format: OpenReadError::IncompatibleIndex.
  [[nodiscard]] kerrix_common::FileSlice open_read(const std::filesystem::path& path) const override;
  // The path stays recorded until garbage collection.
  void delete_file(const std::filesystem::path& path) const override;
  [[nodiscard]] bool exists(const std::filesystem::path& path) const override;
  // Records the path (a failed save: OpenWriteError::IoError, nothing created), then opens
  // it in the wrapped directory with a FooterWriter in front.
  [[nodiscard]] WritePtr open_write(const std::filesystem::path& path) const override;
  [[nodiscard]] std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const override;
  // Records the path (a failed save throws its IoError and writes nothing), then writes
  // without footer.
  void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  void sync_directory() const override;
  [[nodiscard]] DirectoryLock acquire_lock(const Lock& lock) const override;
  [[nodiscard]] WatchHandle watch(WatchCallback callback) const override;

 private:
  struct MetaInformation {
    std::set<std::filesystem::path> managed_paths;
  };
  struct SharedMeta {
    std::shared_mutex mutex;
    MetaInformation info;
  };

  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<SharedMeta> meta)
      : directory_(std::move(directory)), meta_informations_(std::move(meta)) {}
  // Adds the path and, when the set changed, saves it; the first managed file also syncs
  // the folder. Throws IoError.
  void register_managed_file(const std::filesystem::path& path) const;
  // Writes ".managed.json" with `paths`. Throws IoError.
  void save_managed_paths(const std::set<std::filesystem::path>& paths) const;

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<SharedMeta> meta_informations_;
};

}  // namespace kerrix
