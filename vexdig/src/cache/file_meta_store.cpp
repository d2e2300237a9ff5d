/*
 * Decides whether a file needs indexing again by weighing it against its stored record, cheapest
 * evidence first: modification second and size, then a hash of the content. Times are kept in
 * whole seconds, so a record taken too soon after a write goes into `recent`, where the cheap test
 * does not count. A snapshot passes through record_file into `files` and reaches disk only through
 * save; load_or_create reads it back and rebuilds `recent`.
 */
#include "cache/file_meta_store.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "cache/file_meta_json.h"
#include "chunker/chunk.h"
#include "common/atomic_file.h"
#include "common/error.h"
#include "common/file_descriptor.h"
#include "file/utf8.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_os_error(int error) {
  throw Error(fmt::format("{} (os error {})", std::strerror(error), error));
}

struct stat status_of(const fs::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throw_system_error(path, errno);
  return status;
}

// Drops the fraction of the second. The sign is tested before the cast because -1 would otherwise
// turn into 2^64 - 1 and look like a time far in the future.
std::uint64_t mtime_of(const fs::path& path, const struct stat& status) {
  if (status.st_mtim.tv_sec < 0) throw Error(path.string() + ": modification time is before the Unix epoch");
  return static_cast<std::uint64_t>(status.st_mtim.tv_sec);
}

// The whole content of `path` and its status, from one open file; throws "<system text>
// (os error N)".
std::string read_whole(const fs::path& path, struct stat& status) {
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_os_error(errno);
  // The status comes from the open descriptor, so it belongs to the file being read even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &status) != 0) throw_os_error(errno);
  std::string content;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_os_error(errno);
    }
    if (n == 0) return content;
    content.append(buffer, static_cast<std::size_t>(n));
  }
}

std::uint64_t now_secs() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Whether a file of modification second `mtime`, read in second `read_at`, may be rewritten
// with the same size and second unseen. The kernel stamps files from a clock that may lag
// the system clock by a tick, so a second's margin.
bool may_change_unseen(std::uint64_t mtime, std::uint64_t read_at) {
  // For a read in second 100, a modification in second 99 or later counts as recent and one in
  // second 98 does not. Adding to `mtime` instead of subtracting from `read_at` keeps the unsigned
  // arithmetic from wrapping when `read_at` is 0.
  return mtime + 1 >= read_at;
}

}  // namespace

FileMetaStore::FileMetaStore(std::string model_name, std::uint64_t dimensions)
    : model_name(std::move(model_name)), dimensions(dimensions) {}

FileMetaStore FileMetaStore::load_or_create(const fs::path& store_dir, std::string_view model_name,
                                            std::uint64_t dimensions) {
  const fs::path path = store_dir / kFileName;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return FileMetaStore(std::string(model_name), dimensions);
  std::string text;
  try {
    text = read_whole(path, status);
  } catch (const Error& error) {
    throw Error(path.string() + ": " + error.what());
  }
  if (!is_valid_utf8(text)) throw Error(path.string() + ": stream did not contain valid UTF-8");
  std::optional<FileMetaStore> parsed;
  try {
    parsed = decode_file_meta(text);
  } catch (const Error& error) {
    throw Error(std::string("Failed to parse file metadata: ") + error.what());
  }
  FileMetaStore& stored = *parsed;
  const auto saved_at = static_cast<std::uint64_t>(std::max<std::int64_t>(status.st_mtim.tv_sec, 0));
  for (const auto& [key, meta] : stored.files) {
    // An empty hash marks a file that could not be read; as a recent one it would make check_file
    // open that file at each check.
    if (!meta.hash.empty() && may_change_unseen(meta.mtime, saved_at)) stored.recent.insert(key);
  }
  if (stored.model_name != model_name || stored.dimensions != dimensions) {
    std::fprintf(stdout, "\xE2\x9A\xA0\xEF\xB8\x8F  Model changed (%s -> %.*s), full re-index required\n",
                 stored.model_name.c_str(), static_cast<int>(model_name.size()), model_name.data());
    std::fflush(stdout);
    // The old records are dropped here, so check_file then reports each file as new, with no old
    // chunk ids.
    return FileMetaStore(std::string(model_name), dimensions);
  }
  return stored;
}

void FileMetaStore::save(const fs::path& store_dir) const {
  write_file_atomically(store_dir / kFileName, encode_file_meta(*this));
}

FileCheck FileMetaStore::check_file(const fs::path& path) const {
  const struct stat status = status_of(path);
  const std::uint64_t mtime = mtime_of(path, status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const auto entry = files.find(file_meta_key(path));
  if (entry == files.end()) return {true, {}};
  const FileMeta& meta = entry->second;
  if (meta.mtime == mtime && meta.size == size && !recent.contains(entry->first)) return {false, {}};
  // A file that was only touched ends here as unchanged. The store is const, so the new time is
  // not kept and the file is hashed again at the next check unless it is recorded anew. An empty
  // stored hash matches no digest.
  if (file_content_hash(path) == meta.hash) return {false, {}};
  return {true, meta.chunk_ids};
}

// Reads the file now, which may be later than the read the chunks came from. A caller that still
// holds the snapshot it indexed can pass that to record_file instead.
void FileMetaStore::update_file(const fs::path& path, std::vector<std::uint32_t> chunk_ids) {
  record_file(path, read_file_snapshot(path), std::move(chunk_ids));
}

void FileMetaStore::record_file(const fs::path& path, const FileSnapshot& snapshot,
                                std::vector<std::uint32_t> chunk_ids) {
  FileMeta meta;
  meta.hash = snapshot.hash;
  meta.mtime = snapshot.mtime;
  meta.size = snapshot.size;
  // Counted before the move below empties `chunk_ids`.
  meta.chunk_count = chunk_ids.size();
  meta.chunk_ids = std::move(chunk_ids);
  std::string key = file_meta_key(path);
  // A snapshot without content (an unreadable file) is kept until its facts change.
  if (!snapshot.hash.empty() && may_change_unseen(snapshot.mtime, snapshot.read_at)) {
    recent.insert(key);
  } else {
    // Clears the mark an earlier record of the same path may have left; with it the file would be
    // hashed at each check.
    recent.erase(key);
  }
  files.insert_or_assign(std::move(key), std::move(meta));
}

std::optional<FileMeta> FileMetaStore::remove_file(const fs::path& path) {
  const auto entry = files.find(file_meta_key(path));
  if (entry == files.end()) return std::nullopt;
  FileMeta meta = std::move(entry->second);
  // The key lives in the map node, so `recent` is cleaned before the node is erased.
  recent.erase(entry->first);
  files.erase(entry);
  return meta;
}

void FileMetaStore::mark_full_index() {
  last_full_index = now_secs();
}

std::string file_meta_key(const fs::path& path) {
  return path.native();
}

FileSnapshot read_file_snapshot(const fs::path& path) {
  struct stat status {};
  FileSnapshot snapshot;
  // Taken before the read: an earlier second can only make may_change_unseen more cautious.
  snapshot.read_at = now_secs();
  snapshot.bytes = read_whole(path, status);
  snapshot.mtime = mtime_of(path, status);
  snapshot.hash = chunker::content_hash(snapshot.bytes);
  // Counts the bytes read, not st_size, so size and hash agree even if the file grows after fstat.
  snapshot.size = snapshot.bytes.size();
  return snapshot;
}

FileSnapshot unread_file_snapshot(const fs::path& path) {
  const struct stat status = status_of(path);
  return {.bytes = {},
          .hash = {},
          .mtime = mtime_of(path, status),
          .size = static_cast<std::uint64_t>(status.st_size),
          .read_at = now_secs()};
}

// Feeds the digest in pieces of 64 KiB, so memory use does not grow with the file. The result must
// stay equal to chunker::content_hash of the same bytes, since check_file compares it with hashes
// made there.
std::string file_content_hash(const fs::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) throw_system_error(path, errno);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) throw Error("SHA-256 unavailable");
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_system_error(path, errno);
    }
    if (n == 0) break;
    EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 0xF];
  }
  return hex;
}

std::uint64_t file_mtime_secs(const fs::path& path) {
  return mtime_of(path, status_of(path));
}

}  // namespace vexdig
