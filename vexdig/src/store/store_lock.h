// The cross-process locks of one store folder, taken with flock(2) on two empty files in
// it: "writer.lock", held exclusively by every path that changes the store for as long as
// it writes, and "server.lock", held shared by each running server for its whole life and
// exclusively by the paths that delete or replace the store. Readers take neither. Locks
// go with their owner, also when the process dies. Layout in docs/store_folder.md.
//
//   WriterLock writer = WriterLock::acquire(store_dir);  // waits for the writer before it
//   if (writer.previous_unfinished()) ...               // that writer stopped half way
//   ...
//   writer.finish();
//
// Order: a process that takes both holds the server lock first. Errors are vexdig::Error.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/file_descriptor.h"

namespace vexdig::store {

inline constexpr std::string_view kWriterLockName = "writer.lock";
inline constexpr std::string_view kServerLockName = "server.lock";
inline constexpr std::string_view kPendingWriteName = "write.pending";

class WriterLock {
 public:
  // Creates the folder when missing. While another process writes, waits, printing "⏳
  // Waiting for another vexdig process to finish updating the index..." on standard error
  // once after one second. Fails when the folder is removed meanwhile.
  [[nodiscard]] static WriterLock acquire(const std::filesystem::path& store_dir);

  // Whether the writer before this one stopped before its `finish` (killed or failed), so
  // that the files of the store may disagree with the project's files.
  [[nodiscard]] bool previous_unfinished() const { return previous_unfinished_; }
  // Records that this write finished; the lock itself is held until the value goes.
  void finish();

 private:
  WriterLock(FileDescriptor fd, std::filesystem::path store_dir, bool previous_unfinished)
      : fd_(std::move(fd)), store_dir_(std::move(store_dir)), previous_unfinished_(previous_unfinished) {}

  FileDescriptor fd_;
  std::filesystem::path store_dir_;
  bool previous_unfinished_;
};

class ServerLock {
 public:
  // For a server: shared with other servers; waits (with the waiting line) while the store
  // is being deleted or replaced. Creates the folder when missing.
  [[nodiscard]] static ServerLock share(const std::filesystem::path& store_dir);
  // For deleting or replacing the store: exclusive, without waiting. Throws "The store at
  // <folder> is in use by a running vexdig serve; stop the server before removing or
  // rebuilding it." while a server holds it.
  [[nodiscard]] static ServerLock claim(const std::filesystem::path& store_dir);

 private:
  explicit ServerLock(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// What `index --force`, the first index of a server and `clear` hold while they replace or
// delete a store: no server uses it and no other process writes it.
struct StoreClaim {
  ServerLock server;
  WriterLock writer;
};

// Claims the store: refuses it while a server uses it, then waits for a running writer.
[[nodiscard]] StoreClaim claim_store(const std::filesystem::path& store_dir);

// Removes everything in the store folder but its lock files, so that a new store can be
// built in it under the same locks.
void empty_store_folder(const std::filesystem::path& store_dir);

}  // namespace vexdig::store
