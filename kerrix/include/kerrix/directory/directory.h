// The engine's only way to storage: a flat set of files named by relative paths, read whole
// as shared bytes, written once through writers that must be terminated, plus atomic reads
// and writes for the meta files, advisory lock files and a change notification for
// "meta.json". Implementations: MmapDirectory (a folder) and ManagedDirectory (footers and
// the list of managed files on top of another directory).
//
//   std::unique_ptr<Directory> dir = std::make_unique<MmapDirectory>(MmapDirectory::open(path));
//   WritePtr out = dir->open_write("a.idx");
//   ...
//   out.terminate();
//   FileSlice a = dir->open_read("a.idx");
//
// Thread safety: every operation may be called from any thread at the same time as any
// other. Errors are thrown as the exception types of directory_error.h (and IoError for
// `atomic_write` and `sync_directory`).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kerrix/directory/terminating_write.h"
#include "kerrix_common/file_handle.h"
#include "kerrix_common/file_slice.h"

namespace kerrix {

// A lock file: its relative path, and whether acquiring waits for the holder (true) or
// fails at once with LockError::LockBusy (false).
struct Lock {
  std::filesystem::path filepath;
  bool is_blocking = false;
};

// Holds a lock until destroyed.
class DirectoryLock {
 public:
  class Guard {
   public:
    virtual ~Guard() = default;
  };
  explicit DirectoryLock(std::unique_ptr<Guard> guard) : guard_(std::move(guard)) {}

 private:
  std::unique_ptr<Guard> guard_;
};

// A callable taking and returning nothing, called on any thread after "meta.json" changed.
// Copies share the callable.
class WatchCallback {
 public:
  explicit WatchCallback(std::function<void()> callback)
      : callback_(std::make_shared<const std::function<void()>>(std::move(callback))) {}
  void operator()() const { (*callback_)(); }

 private:
  std::shared_ptr<const std::function<void()>> callback_;
};

// A subscription: the callback is called while some copy of the handle exists.
class WatchHandle {
 public:
  explicit WatchHandle(std::shared_ptr<const WatchCallback> callback) : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<const WatchCallback> callback_;
};

class Directory {
 public:
  virtual ~Directory() = default;

  // A new directory over the same storage and shared state.
  [[nodiscard]] virtual std::unique_ptr<Directory> box_clone() const = 0;
  [[nodiscard]] virtual std::string debug_string() const = 0;
  // The whole file as a shared handle. Throws OpenReadError.
  [[nodiscard]] virtual std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // The whole file as a slice (by default over `get_file_handle`). Throws OpenReadError.
  [[nodiscard]] virtual kerrix_common::FileSlice open_read(const std::filesystem::path& path) const;
  // Removes the file. Throws DeleteError.
  virtual void delete_file(const std::filesystem::path& path) const = 0;
  // Only "not found" is false. Throws OpenReadError.
  [[nodiscard]] virtual bool exists(const std::filesystem::path& path) const = 0;
  // Creates the file at once (it must not exist) and returns its writer. Throws OpenWriteError.
  [[nodiscard]] virtual WritePtr open_write(const std::filesystem::path& path) const = 0;
  // The whole content. Throws OpenReadError.
  [[nodiscard]] virtual std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const = 0;
  // Replaces the whole content; readers see the complete old or the complete new content.
  // Throws IoError.
  virtual void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const = 0;
  // Makes created, replaced and removed entries of the folder durable. Throws IoError.
  virtual void sync_directory() const = 0;
  // Throws LockError (LockBusy only for a non-blocking lock).
  [[nodiscard]] virtual DirectoryLock acquire_lock(const Lock& lock) const = 0;
  // Calls `callback` after "meta.json" changes, while the handle lives. Throws KerrixError.
  [[nodiscard]] virtual WatchHandle watch(WatchCallback callback) const = 0;
};

}  // namespace kerrix
