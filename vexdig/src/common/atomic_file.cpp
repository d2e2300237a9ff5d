/*
 * Fills a temporary file and moves it over the target in one rename. The order of write, fsync,
 * close and rename matters: renaming earlier could give the target's name to content that is not
 * yet on disk.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <utility>

#include "common/error.h"
#include "common/file_descriptor.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error(path, errno);
    }
    // A write may take fewer bytes than asked: if 4 of 10 are accepted, the loop goes on with the
    // other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// A name beside `target` that no other write (of this or another process) uses at the same time.
fs::path temporary_path(const fs::path& target) {
  // The process id separates processes and the atomic counter separates threads and repeated
  // calls. Process 41 first writes metadata.json through ".metadata.json.41.0.tmp".
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                                 std::to_string(counter++) + ".tmp");
}

}  // namespace

void write_file_atomically(const fs::path& target, std::string_view bytes) {
  const fs::path temporary = temporary_path(target);
  // O_EXCL refuses a name that already exists, so another file is never overwritten.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) throw_system_error(temporary, errno);
  try {
    write_all(fd.get(), bytes, temporary);
    if (::fsync(fd.get()) != 0) throw_system_error(temporary, errno);
    if (fd.close() != 0) throw_system_error(temporary, errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw_system_error(target, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The result is ignored because the target has already been replaced by now.
  if (dir.get() >= 0) ::fsync(dir.get());
}

}  // namespace vexdig
