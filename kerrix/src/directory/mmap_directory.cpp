/*
 * Serves a folder on disk through the directory interface: reads hand out views of shared memory
 * mappings, writes go through buffered writers, and atomic_write replaces a whole file in one
 * step. The root path, the cache of live mappings and the file watcher sit together in one Inner
 * block. Paths given by callers are joined to the root, and a failed system call is turned into an
 * exception from errno. open_write and delete_file do not sync the folder, so their changes to its
 * entries are made durable through sync_directory, whereas atomic_write syncs the folder itself.
 */
#include "kerrix/directory/mmap_directory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>
#include <mutex>
#include <random>

#include "kerrix/directory/directory_error.h"
#include "kerrix/directory/directory_lock.h"
#include "kerrix/directory/file_watcher.h"
#include "kerrix_common/debug_string.h"
#include "logging/log.h"

namespace kerrix {
namespace {

using kerrix_common::IoError;
using kerrix_common::IoErrorKind;
namespace fs = std::filesystem;

constexpr const char* kMmapDirectoryLogTarget = "kerrix::directory::mmap_directory";

std::string debug_path(const fs::path& path) {
  return kerrix_common::quoted(path.string());
}

// Must run before any other call that may change errno, since it reads the value as it stands.
IoError last_os_error() {
  return IoError::from_errno(errno);
}

// An open file descriptor, closed when destroyed.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~FileDescriptor() { reset(); }

  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  // Closes now, reporting a failure.
  void close() {
    // fd_ is given up before the call, so the destructor does not close the same number again when
    // close fails and this throws.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) throw last_os_error();
  }

 private:
  // Ignores the result of close, because it runs in the destructor and in the noexcept move
  // assignment, where nothing may throw.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

// Returns -1 with errno still set when open fails for a reason other than a signal, so callers can
// tell the causes apart. O_CLOEXEC keeps the descriptor out of programs started by exec.
int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The full flush of a file or folder to storage; on Linux fsync does it.
void full_sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw last_os_error();
  }
}

void sync_folder(const fs::path& folder) {
  FileDescriptor fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (!fd.valid()) throw last_os_error();
  full_sync(fd.get());
  fd.close();
}

// The inner writer of every file opened for writing: one write call per write, a full sync
// on termination; the descriptor closes with the writer.
class SafeFileWriter final : public TerminatingWrite {
 public:
  explicit SafeFileWriter(FileDescriptor fd) : fd_(std::move(fd)) {}

  size_t write(std::span<const uint8_t> bytes) override {
    // A longer span is cut to INT_MAX, and the kernel may take fewer bytes still, so the returned
    // count can be below bytes.size().
    const size_t n = std::min<size_t>(bytes.size(), INT_MAX);
    const ssize_t written = ::write(fd_.get(), bytes.data(), n);
    if (written < 0) throw last_os_error();
    return static_cast<size_t>(written);
  }
  void flush() override {}
  void terminate() override { full_sync(fd_.get()); }

 private:
  FileDescriptor fd_;
};

// One read-only shared mapping of a whole file, unmapped with the last view.
struct MmapArc {
  void* address = nullptr;
  size_t len = 0;
  MmapArc(void* address_, size_t len_) : address(address_), len(len_) {}
  // The length is above zero here, because get_file_handle returns before mapping an empty file.
  ~MmapArc() { ::munmap(address, len); }
  MmapArc(const MmapArc&) = delete;
  MmapArc& operator=(const MmapArc&) = delete;
};

class FileLockGuard final : public DirectoryLock::Guard {
 public:
  FileLockGuard(FileDescriptor fd, fs::path filepath) : fd_(std::move(fd)), filepath_(std::move(filepath)) {}
  ~FileLockGuard() override { logging::debug(kMmapDirectoryLogTarget, "Releasing lock {}", debug_path(filepath_)); }

 private:
  // The flock belongs to the open file, so it is released when this descriptor closes, which
  // happens after the destructor body has logged.
  FileDescriptor fd_;
  fs::path filepath_;
};

// ".tmp" and six characters from A-Z, a-z, 0-9.
std::string temporary_name(std::mt19937_64& random) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".tmp";
  for (int i = 0; i < 6; ++i) name.push_back(kAlphabet[random() % kAlphabet.size()]);
  return name;
}

// Creates a new temporary file in `folder` with mode 0600: (descriptor, path).
std::pair<FileDescriptor, fs::path> create_temporary_file(const fs::path& folder) {
  constexpr int kAttempts = 65'536;
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    // From the fourth try on, the generator is reseeded, so a run of taken names does not continue
    // with the same sequence.
    if (attempt >= 4) random.seed(std::random_device{}());
    fs::path path = folder / temporary_name(random);
    // O_EXCL makes open fail with EEXIST when the name is taken, so an existing file is not
    // overwritten and the loop tries another name.
    FileDescriptor fd(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (fd.valid()) return {std::move(fd), std::move(path)};
    if (errno != EEXIST && errno != EADDRINUSE) throw last_os_error();
  }
  throw IoError(IoErrorKind::AlreadyExists, "too many temporary files exist in " + debug_path(folder));
}

// Loops because one call may take only part: if 4 of 10 bytes are taken, a span of 6 is left for
// the next round. A result of zero is thrown, since repeating it could go on forever.
void write_whole(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), std::min<size_t>(bytes.size(), INT_MAX));
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) throw last_os_error();
    if (written == 0) throw IoError(IoErrorKind::WriteZero, "failed to write whole buffer");
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
}

}  // namespace

struct MmapDirectory::Inner {
  explicit Inner(fs::path root) : root_path(std::move(root)), watcher(root_path / META_FILEPATH) {}

  // Must stay declared before watcher: members are initialised in declaration order, and the
  // watcher's path is built from this one.
  const fs::path root_path;
  std::mutex cache_mutex;
  // Weak entries let a mapping go as soon as its last view is dropped. Guarded by cache_mutex.
  std::map<fs::path, std::weak_ptr<const MmapArc>> cache;
  FileWatcher watcher;
};

MmapDirectory MmapDirectory::open(const fs::path& path) {
  std::error_code error;
  // A failed status query is reported as a missing folder too, not as an I/O error.
  if (!fs::exists(path, error) || error) throw OpenDirectoryError::does_not_exist(path);
  const fs::path canonical = fs::canonical(path, error);
  if (error) {
    throw OpenDirectoryError::io(share(IoError::from_errno(error.value())), path);
  }
  if (!fs::is_directory(canonical, error)) throw OpenDirectoryError::not_a_directory(path);
  return MmapDirectory(std::make_shared<Inner>(canonical));
}

const fs::path& MmapDirectory::root_path() const {
  return inner_->root_path;
}

std::unique_ptr<Directory> MmapDirectory::box_clone() const {
  return std::make_unique<MmapDirectory>(*this);
}

std::string MmapDirectory::debug_string() const {
  return "MmapDirectory(" + debug_path(inner_->root_path) + ")";
}

std::shared_ptr<const kerrix_common::FileHandle> MmapDirectory::get_file_handle(const fs::path& path) const {
  logging::debug(kMmapDirectoryLogTarget, "Open Read {}", debug_path(path));
  const fs::path full_path = inner_->root_path / path;
  // Held through open and mmap, so two threads asking for the same uncached file share one mapping
  // instead of making two.
  std::lock_guard lock(inner_->cache_mutex);
  if (const auto found = inner_->cache.find(full_path); found != inner_->cache.end()) {
    if (auto live = found->second.lock()) {
      return kerrix_common::make_file_handle(
          kerrix_common::OwnedBytes(live, {static_cast<const uint8_t*>(live->address), live->len}));
    }
    // The last view is gone, so the file is mapped afresh below; if that fails, no expired entry
    // stays behind.
    inner_->cache.erase(found);
  }
  FileDescriptor fd(open_retrying(full_path.c_str(), O_RDONLY));
  if (!fd.valid()) {
    if (errno == ENOENT) throw OpenReadError::file_does_not_exist(full_path);
    throw OpenReadError::io(share(last_os_error()), full_path);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) throw OpenReadError::io(share(last_os_error()), full_path);
  const auto size = static_cast<size_t>(status.st_size);
  // mmap rejects length zero, so an empty file gets an empty handle and no cache entry.
  if (size == 0) return kerrix_common::make_file_handle(kerrix_common::OwnedBytes::empty());
  // The mapping stays valid after fd closes on return.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
  if (address == MAP_FAILED) throw OpenReadError::io(share(last_os_error()), full_path);
  auto mapping = std::make_shared<const MmapArc>(address, size);
  inner_->cache[full_path] = mapping;
  return kerrix_common::make_file_handle(
      kerrix_common::OwnedBytes(mapping, {static_cast<const uint8_t*>(address), size}));
}

void MmapDirectory::delete_file(const fs::path& path) const {
  // unlink removes the name; views that are already mapped stay readable.
  if (::unlink((inner_->root_path / path).c_str()) == 0) return;
  if (errno == ENOENT) throw DeleteError::file_does_not_exist(path);
  throw DeleteError::io(share(last_os_error()), path);
}

bool MmapDirectory::exists(const fs::path& path) const {
  struct stat status {};
  if (::stat((inner_->root_path / path).c_str(), &status) == 0) return true;
  // ENOENT alone means absent. Other failures are thrown, so a file that could not be checked is
  // not taken for missing.
  if (errno == ENOENT) return false;
  throw OpenReadError::io(share(last_os_error()), path);
}

WritePtr MmapDirectory::open_write(const fs::path& path) const {
  logging::debug(kMmapDirectoryLogTarget, "Open Write {}", debug_path(path));
  // O_EXCL turns an existing file into an error instead of opening it for overwriting.
  FileDescriptor fd(open_retrying((inner_->root_path / path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
  if (!fd.valid()) {
    if (errno == EEXIST) throw OpenWriteError::file_already_exists(path);
    throw OpenWriteError::io(share(last_os_error()), path);
  }
  return WritePtr(std::make_unique<SafeFileWriter>(std::move(fd)));
}

std::vector<uint8_t> MmapDirectory::atomic_read(const fs::path& path) const {
  FileDescriptor fd(open_retrying((inner_->root_path / path).c_str(), O_RDONLY));
  if (!fd.valid()) {
    if (errno == ENOENT) throw OpenReadError::file_does_not_exist(path);
    throw OpenReadError::io(share(last_os_error()), path);
  }
  std::vector<uint8_t> content;
  uint8_t buffer[8192];
  while (true) {
    // Reads until a call returns zero. With full reads, a file of 20,000 bytes arrives as 8192,
    // 8192 and 3616.
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OpenReadError::io(share(last_os_error()), path);
    if (n == 0) return content;
    content.insert(content.end(), buffer, buffer + n);
  }
}

void MmapDirectory::atomic_write(const fs::path& path, std::span<const uint8_t> bytes) const {
  logging::debug(kMmapDirectoryLogTarget, "Atomic Write {}", debug_path(path));
  const fs::path full_path = inner_->root_path / path;
  const fs::path parent = full_path.parent_path();
  if (parent.empty()) {
    throw IoError(IoErrorKind::InvalidInput, "path " + debug_path(full_path) + " has no parent directory");
  }
  // The temporary file is made in the target's own folder because rename cannot cross file
  // systems. Its mode 0600 carries over to the final file.
  auto [fd, temporary] = create_temporary_file(parent);
  try {
    write_whole(fd.get(), bytes);
    // The content must reach storage before the rename; otherwise a crash could leave the final
    // name on a file with missing data.
    full_sync(fd.get());
    fd.close();
    // rename swaps the new file in as one step, so a reader opening the path gets either the old
    // content or the new. On failure the temporary file is removed and the old file stays.
    if (::rename(temporary.c_str(), full_path.c_str()) != 0) throw last_os_error();
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  // The rename is durable only once the folder is synced.
  sync_folder(parent);
}

void MmapDirectory::sync_directory() const {
  sync_folder(inner_->root_path);
}

DirectoryLock MmapDirectory::acquire_lock(const Lock& lock) const {
  const fs::path full_path = inner_->root_path / lock.filepath;
  // The lock file is created when missing and stays after release, so its existence does not mean
  // that the lock is held.
  FileDescriptor fd(open_retrying(full_path.c_str(), O_WRONLY | O_CREAT, 0666));
  if (!fd.valid()) throw LockError::io(share(last_os_error()));
  if (lock.is_blocking) {
    // Waits for the holder to let go; a signal ends the wait with EINTR, and the call is then
    // repeated.
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) throw LockError::io(share(last_os_error()));
    }
  } else if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    throw LockError::lock_busy();
  }
  return DirectoryLock(std::make_unique<FileLockGuard>(std::move(fd), lock.filepath));
}

WatchHandle MmapDirectory::watch(WatchCallback callback) const {
  return inner_->watcher.watch(std::move(callback));
}

}  // namespace kerrix
