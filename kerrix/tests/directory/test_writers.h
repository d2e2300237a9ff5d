// Writers and directories for the directory tests.
#pragma once

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "kerrix/directory/directory.h"
#include "kerrix/directory/directory_error.h"
#include "kerrix/directory/terminating_write.h"

namespace kerrix::testing {

// Collects bytes in memory; takes at most `chunk` bytes per write; counts writes and
// terminations; fails the write numbered `fail_on_write` (from 1) and every later one.
class MemoryWriter final : public TerminatingWrite {
 public:
  // Kept apart from the writer and shared, because tests hand the writer over to an owning wrapper
  // and still need to read the results.
  struct Sink {
    std::vector<uint8_t> bytes;
    int terminations = 0;
    int writes = 0;
    // 0 turns failures off. With 3, the first two writes are stored and the third throws.
    int fail_on_write = 0;
  };
  explicit MemoryWriter(std::shared_ptr<Sink> sink, size_t chunk = SIZE_MAX) : sink_(std::move(sink)), chunk_(chunk) {}
  size_t write(std::span<const uint8_t> bytes) override {
    // Counted before the failure test, so refused writes are included in the number.
    ++sink_->writes;
    if (sink_->fail_on_write > 0 && sink_->writes >= sink_->fail_on_write) {
      throw kerrix_common::IoError(kerrix_common::IoErrorKind::Other, "the disk is full");
    }
    // With a chunk of 4, a span of 10 bytes stores 4 and returns 4; the caller must offer the
    // other 6 again.
    const size_t n = std::min(bytes.size(), chunk_);
    sink_->bytes.insert(sink_->bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  // Nothing is buffered here, since bytes reach the sink inside write.
  void flush() override {}
  // Merely counts, so a test can notice a writer that was terminated twice or not at all.
  void terminate() override { ++sink_->terminations; }

 private:
  std::shared_ptr<Sink> sink_;
  size_t chunk_;
};

// Forwards to another directory; records file opens, folder syncs and atomic writes, and fails the
// deletion of chosen paths (PermissionDenied) and, when asked, every lock or folder sync.
class RecordingDirectory final : public Directory {
 public:
  // One record serves a directory and its clones. The methods take the mutex for the bookkeeping
  // and release it before forwarding, so a slow or blocking inner call does not hold up other
  // threads.
  struct Record {
    std::mutex mutex;
    int syncs = 0;
    int opens = 0;
    std::vector<std::filesystem::path> atomic_writes;
    // Compared with the path exactly as it is passed to delete_file, without resolving it against
    // a folder.
    std::set<std::filesystem::path> undeletable;
    bool fail_locks = false;
    bool fail_syncs = false;
  };

  RecordingDirectory(std::unique_ptr<Directory> inner, std::shared_ptr<Record> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}

  std::unique_ptr<Directory> box_clone() const override {
    // The inner directory is cloned but the record is shared, so calls made through a clone show
    // up in the same counters.
    return std::make_unique<RecordingDirectory>(inner_->box_clone(), record_);
  }
  std::string debug_string() const override { return inner_->debug_string(); }
  std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(const std::filesystem::path& path) const override {
    {
      std::lock_guard lock(record_->mutex);
      // Counts attempts: an open that then fails in the inner directory is included.
      ++record_->opens;
    }
    return inner_->get_file_handle(path);
  }
  void delete_file(const std::filesystem::path& path) const override {
    {
      std::lock_guard lock(record_->mutex);
      if (record_->undeletable.contains(path)) {
        // Throws before forwarding, so the file stays on disk.
        throw DeleteError::io(share(kerrix_common::IoError::from_errno(EACCES)), path);
      }
    }
    inner_->delete_file(path);
  }
  bool exists(const std::filesystem::path& path) const override { return inner_->exists(path); }
  WritePtr open_write(const std::filesystem::path& path) const override { return inner_->open_write(path); }
  std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const override {
    return inner_->atomic_read(path);
  }
  void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    {
      std::lock_guard lock(record_->mutex);
      // Recorded before the write happens, so the list gives the order of the attempts, including
      // any that fail.
      record_->atomic_writes.push_back(path);
    }
    inner_->atomic_write(path, bytes);
  }
  void sync_directory() const override {
    {
      std::lock_guard lock(record_->mutex);
      // Incremented ahead of the failure test, so a sync that is made to fail is still counted.
      ++record_->syncs;
      if (record_->fail_syncs) throw kerrix_common::IoError::from_errno(EIO);
    }
    inner_->sync_directory();
  }
  DirectoryLock acquire_lock(const Lock& lock) const override {
    {
      std::lock_guard guard(record_->mutex);
      // Fails with an I/O error, not with LockBusy, and leaves the inner lock untouched.
      if (record_->fail_locks) throw LockError::io(share(kerrix_common::IoError::from_errno(EIO)));
    }
    return inner_->acquire_lock(lock);
  }
  WatchHandle watch(WatchCallback callback) const override { return inner_->watch(std::move(callback)); }

 private:
  std::unique_ptr<Directory> inner_;
  std::shared_ptr<Record> record_;
};

}  // namespace kerrix::testing
