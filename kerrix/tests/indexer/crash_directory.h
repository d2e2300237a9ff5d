// A directory in memory that models what survives a power loss: file contents count once
// the file was synced, and creations, renames and deletions once the folder was synced.
// At every sync point (a file sync or a folder sync, before it takes effect) it records the
// durable state, so a test can reopen the index as a crash at that moment would leave it.
//
//   auto disk = std::make_shared<CrashDisk>();
//   Index index = IndexBuilder().set_schema(schema).create(std::make_unique<CrashDirectory>(disk));
//   disk->record_from_now();
//   ... commit ...
//   for (const CrashDisk::Files& files : disk->crash_states()) reopen(files);
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "kerrix/directory/directory.h"
#include "kerrix/directory/directory_error.h"
#include "kerrix_common/file_handle.h"

namespace kerrix::testing {

class CrashDisk {
 public:
  using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
  using Files = std::map<std::filesystem::path, Bytes>;

  struct Inode {
    std::vector<uint8_t> data;
    Bytes synced = std::make_shared<const std::vector<uint8_t>>();
  };

  CrashDisk() = default;
  // A disk holding `files`, all durable.
  explicit CrashDisk(const Files& files) {
    for (const auto& [name, bytes] : files) {
      auto inode = std::make_shared<Inode>(Inode{*bytes, bytes});
      names_[name] = inode;
    }
    durable_ = names_;
  }

  void record_from_now() {
    std::lock_guard lock(mutex_);
    recording_ = true;
  }
  // The durable state at every recorded sync point, then the state once everything is synced.
  std::vector<Files> crash_states() {
    std::lock_guard lock(mutex_);
    std::vector<Files> states = states_;
    states.push_back(files_of(names_, /*synced_only=*/false));
    return states;
  }

  bool exists(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    return names_.contains(path);
  }
  // The current content.
  std::vector<uint8_t> read(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    const auto found = names_.find(path);
    if (found == names_.end()) throw OpenReadError::file_does_not_exist(path);
    return found->second->data;
  }
  std::shared_ptr<Inode> create(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (names_.contains(path)) throw OpenWriteError::file_already_exists(path);
    auto inode = std::make_shared<Inode>();
    names_[path] = inode;
    return inode;
  }
  void write(Inode& inode, std::span<const uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    inode.data.insert(inode.data.end(), bytes.begin(), bytes.end());
  }
  void sync_file(Inode& inode) {
    std::lock_guard lock(mutex_);
    record();
    inode.synced = std::make_shared<const std::vector<uint8_t>>(inode.data);
  }
  void sync_folder() {
    std::lock_guard lock(mutex_);
    record();
    durable_ = names_;
  }
  void remove(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    if (names_.erase(path) == 0) throw DeleteError::file_does_not_exist(path);
  }
  // Like a rename of a synced temporary file over `path`, then a folder sync.
  void replace(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    auto inode = std::make_shared<Inode>();
    inode->data.assign(bytes.begin(), bytes.end());
    sync_file(*inode);
    {
      std::lock_guard lock(mutex_);
      names_[path] = inode;
    }
    sync_folder();
  }

 private:
  static Files files_of(const std::map<std::filesystem::path, std::shared_ptr<Inode>>& names, bool synced_only) {
    Files files;
    for (const auto& [name, inode] : names) {
      files[name] = synced_only ? inode->synced : std::make_shared<const std::vector<uint8_t>>(inode->data);
    }
    return files;
  }
  void record() {
    if (recording_) states_.push_back(files_of(durable_, /*synced_only=*/true));
  }

  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Inode>> names_;
  std::map<std::filesystem::path, std::shared_ptr<Inode>> durable_;
  bool recording_ = false;
  std::vector<Files> states_;
};

class CrashDirectory final : public Directory {
 public:
  explicit CrashDirectory(std::shared_ptr<CrashDisk> disk) : disk_(std::move(disk)) {}

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<CrashDirectory>(disk_); }
  std::string debug_string() const override { return "CrashDirectory"; }
  std::shared_ptr<const kerrix_common::FileHandle> get_file_handle(const std::filesystem::path& path) const override {
    return kerrix_common::make_file_handle(kerrix_common::OwnedBytes(disk_->read(path)));
  }
  void delete_file(const std::filesystem::path& path) const override { disk_->remove(path); }
  bool exists(const std::filesystem::path& path) const override { return disk_->exists(path); }
  WritePtr open_write(const std::filesystem::path& path) const override {
    return WritePtr(std::make_unique<Writer>(disk_, disk_->create(path)));
  }
  std::vector<uint8_t> atomic_read(const std::filesystem::path& path) const override { return disk_->read(path); }
  void atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    disk_->replace(path, bytes);
  }
  void sync_directory() const override { disk_->sync_folder(); }
  DirectoryLock acquire_lock(const Lock& /*lock*/) const override {
    return DirectoryLock(std::make_unique<DirectoryLock::Guard>());
  }
  WatchHandle watch(WatchCallback callback) const override {
    return WatchHandle(std::make_shared<const WatchCallback>(std::move(callback)));
  }

 private:
  class Writer final : public TerminatingWrite {
   public:
    Writer(std::shared_ptr<CrashDisk> disk, std::shared_ptr<CrashDisk::Inode> inode)
        : disk_(std::move(disk)), inode_(std::move(inode)) {}
    size_t write(std::span<const uint8_t> bytes) override {
      disk_->write(*inode_, bytes);
      return bytes.size();
    }
    void flush() override {}
    void terminate() override { disk_->sync_file(*inode_); }

   private:
    std::shared_ptr<CrashDisk> disk_;
    std::shared_ptr<CrashDisk::Inode> inode_;
  };

  std::shared_ptr<CrashDisk> disk_;
};

}  // namespace kerrix::testing
