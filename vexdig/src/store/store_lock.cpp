/*
 * Guards a store folder between processes with flock on files inside it, and marks writes that did
 * not finish. Both lock classes get their descriptor from one routine, which opens the file, locks
 * it and checks that the path still names it; holding the descriptor holds the lock. A writer also
 * leaves a marker file that `finish` removes, so the next writer can tell when one broke off.
 * Claiming a store takes both locks, after which its folder can be emptied.
 */
#include "store/store_lock.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "common/error.h"
#include "fts/fts_store.h"

namespace vexdig::store {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kCompleteMarkName = "metadata.json";
constexpr auto kQuietWait = 1s;       // waits shorter than this print nothing
constexpr auto kPollInterval = 20ms;  // retries within the quiet wait
constexpr int kReopenLimit = 100;     // lock files replaced under us, in a row, before giving up

[[noreturn]] void fail(const fs::path& path, int error) {
  throw Error(fmt::format("{}: {}", path.string(), std::strerror(error)));
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw Error(fmt::format("Failed to create the store folder {}: {}", folder.string(), ec.message()));
}

// False while another open file holds a conflicting lock.
bool try_flock(const fs::path& path, int fd, int operation) {
  // LOCK_NB turns a conflict into EWOULDBLOCK instead of a wait; a call cut short by a signal is
  // tried again.
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) fail(path, errno);
  }
  return true;
}

void wait_flock(const fs::path& path, int fd, int operation) {
  // Polls for the first second, about 50 tries at 20 ms, since a blocking flock has no timeout
  // after which the waiting line could be printed.
  const auto quiet_until = std::chrono::steady_clock::now() + kQuietWait;
  while (std::chrono::steady_clock::now() < quiet_until) {
    if (try_flock(path, fd, operation)) return;
    std::this_thread::sleep_for(kPollInterval);
  }
  std::fflush(stdout);
  std::fputs("⏳ Waiting for another vexdig process to finish updating the index...\n", stderr);
  std::fflush(stderr);
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) fail(path, errno);
  }
}

bool same_file(int fd, const fs::path& path) {
  struct stat held {};
  struct stat named {};
  // Device and inode together identify a file; a failed call, such as stat on a deleted path,
  // counts as a different file.
  return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

// The lock `operation` on the file `name` of `folder`; nothing when `wait` is false and
// another process holds it. A lock file removed or replaced while we waited is opened again.
std::optional<FileDescriptor> lock_file(const fs::path& folder, std::string_view name, int operation, bool wait) {
  const fs::path path = folder / name;
  for (int attempt = 0; attempt < kReopenLimit; ++attempt) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      // O_CREAT makes a missing lock file, so ENOENT here means the folder itself is gone.
      if (errno == ENOENT) throw Error(fmt::format("The store at {} was removed", folder.string()));
      fail(path, errno);
    }
    if (!try_flock(path, fd.get(), operation)) {
      if (!wait) return std::nullopt;
      wait_flock(path, fd.get(), operation);
    }
    // A lock on a deleted or replaced file keeps nobody out, because newcomers open and lock the
    // new one. On a mismatch `fd` goes out of scope, which drops the useless lock, and the next
    // attempt opens the path again.
    if (same_file(fd.get(), path)) return fd;
  }
  throw Error(fmt::format("{}: the lock file keeps being replaced", path.string()));
}

bool path_exists(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

}  // namespace

WriterLock WriterLock::acquire(const fs::path& store_dir) {
  create_folder(store_dir);
  // With `wait` true the result is never empty: the call returns a lock or throws.
  FileDescriptor fd = std::move(*lock_file(store_dir, kWriterLockName, LOCK_EX, true));
  const fs::path pending = store_dir / kPendingWriteName;
  // Looked up under the lock and before the marker is created, so a marker found here was left by
  // an earlier writer.
  const bool unfinished = path_exists(pending);
  if (!unfinished) {
    const FileDescriptor marker(::open(pending.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (marker.get() < 0) fail(pending, errno);
  }
  return WriterLock(std::move(fd), store_dir, unfinished);
}

void WriterLock::finish() {
  const fs::path pending = store_dir_ / kPendingWriteName;
  // A marker already gone is fine. A write that ends without this call leaves the marker for the
  // next writer to find.
  if (::unlink(pending.c_str()) != 0 && errno != ENOENT) fail(pending, errno);
}

ServerLock ServerLock::share(const fs::path& store_dir) {
  create_folder(store_dir);
  return ServerLock(std::move(*lock_file(store_dir, kServerLockName, LOCK_SH, true)));
}

ServerLock ServerLock::claim(const fs::path& store_dir) {
  create_folder(store_dir);
  std::optional<FileDescriptor> fd = lock_file(store_dir, kServerLockName, LOCK_EX, false);
  if (!fd) {
    throw Error(fmt::format(
        "The store at {} is in use by a running vexdig serve; stop the server before removing or rebuilding it.",
        store_dir.string()));
  }
  return ServerLock(std::move(*fd));
}

StoreClaim claim_store(const fs::path& store_dir) {
  ServerLock server = ServerLock::claim(store_dir);
  return {std::move(server), WriterLock::acquire(store_dir)};
}

void empty_store_folder(const fs::path& store_dir) {
  std::error_code ec;
  // The mark of a complete store goes first, so that a removal cut short never leaves a
  // store that looks complete.
  fs::remove(store_dir / kCompleteMarkName, ec);
  for (fs::directory_iterator it(store_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Deleting a held lock file would let another process create and lock a new one beside it. The
    // pending marker stays so that an interrupted replacement still shows as unfinished.
    if (name == kWriterLockName || name == kServerLockName || name == kPendingWriteName) continue;
    if (name == fts::FtsStore::kFolderName) {
      fts::FtsStore::remove(store_dir);
      continue;
    }
    fs::remove_all(it->path(), ec);
    // Stops before the loop's increment can overwrite the error.
    if (ec) break;
  }
  if (ec) throw Error(fmt::format("{}: {}", store_dir.string(), ec.message()));
}

}  // namespace vexdig::store
