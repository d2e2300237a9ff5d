// The per-project record of indexed files: for each file what it looked like when it was
// indexed (content hash, modification second, size) and which vector-store chunk ids it
// produced, together with the embedding model the record was made for. Lets the
// incremental paths (search --sync, serve) decide cheaply whether a file must be indexed
// again and which old chunks to delete. Persisted as "file_meta.json" in the store folder
// (layout in docs/file_meta_json.md).
//
//   auto store = FileMetaStore::load_or_create(db_path, "minilm-l6-q", 384);
//   if (auto [changed, old_ids] = store.check_file(path); changed) { ...; store.update_file(path, new_ids); }
//   store.save(db_path);
//
// Keys are the path's bytes exactly as the caller passes them (file_meta.json keeps bytes
// that are not UTF-8 as escapes), so callers must always use one form of a path: the
// canonical absolute one.
// Errors are vexdig::Error. No locking of its own: one user at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vexdig {

struct FileMeta {
  std::string hash;                      // SHA-256 of the whole content, 64 lowercase hex digits
  std::uint64_t mtime = 0;               // modification time, whole seconds since the Unix epoch
  std::uint64_t size = 0;                // bytes
  std::uint64_t chunk_count = 0;         // entries of chunk_ids
  std::vector<std::uint32_t> chunk_ids;  // in the order the caller gave them

  friend bool operator==(const FileMeta&, const FileMeta&) = default;
};

// A file's content with the facts its record keeps, all from one open file, so that a
// record describes exactly the bytes that were indexed even when the file changes again.
struct FileSnapshot {
  std::string bytes;
  std::string hash;         // SHA-256 of `bytes`, 64 lowercase hex digits
  std::uint64_t mtime = 0;  // whole seconds since the Unix epoch
  std::uint64_t size = 0;   // bytes.size()
  std::uint64_t read_at = 0;  // the whole second the snapshot was taken, since the Unix epoch
};

// The answer of FileMetaStore::check_file.
struct FileCheck {
  bool changed = false;
  std::vector<std::uint32_t> old_chunk_ids;  // the chunks to delete before indexing again
};

struct FileMetaStore {
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::string_view kFileName = "file_meta.json";

  std::map<std::string, FileMeta> files;
  std::string model_name;  // short name of the embedding model, such as "minilm-l6-q"
  std::uint64_t dimensions = 0;
  std::optional<std::uint64_t> last_full_index;  // seconds since the epoch of the last full index
  std::uint32_t version = kVersion;
  // Keys whose file was modified within about a second of being read: a rewrite of the same
  // size may still follow in that second, so their modification time and size prove nothing
  // and their content is compared. Not saved; a loaded store takes the records modified
  // since about a second before its file was written.
  std::set<std::string> recent;

  // An empty store for the given model.
  FileMetaStore(std::string model_name, std::uint64_t dimensions);

  // Reads "file_meta.json" of `store_dir`. A missing file gives an empty store; unreadable
  // content fails with its read error; unparsable content with "Failed to parse file
  // metadata: <reason at line L column C>". A store made for another model or vector
  // length prints "⚠️  Model changed (<stored> -> <given>), full re-index required" on
  // standard output and gives an empty store for the given model.
  [[nodiscard]] static FileMetaStore load_or_create(const std::filesystem::path& store_dir, std::string_view model_name,
                                                    std::uint64_t dimensions);

  // Writes the whole store to "file_meta.json" of `store_dir` atomically: a temporary file
  // in the same folder, flushed to disk, then renamed over the old one. A crash leaves the
  // old or the new content, never a mix.
  void save(const std::filesystem::path& store_dir) const;

  // Whether `path` must be indexed: new files are changed with no old ids; a file whose
  // whole-second mtime and size match its record is unchanged without being read, unless it
  // was modified close to when it was recorded; else its content hash decides (changed:
  // with the record's chunk ids). Fails when the file's
  // status or content cannot be read. Does not change the store.
  [[nodiscard]] FileCheck check_file(const std::filesystem::path& path) const;

  // Records the file's current hash, mtime and size with its new chunk ids, replacing an
  // older record. On failure the store is unchanged.
  void update_file(const std::filesystem::path& path, std::vector<std::uint32_t> chunk_ids);

  // The same from a snapshot already read; reads nothing.
  void record_file(const std::filesystem::path& path, const FileSnapshot& snapshot,
                   std::vector<std::uint32_t> chunk_ids);

  // Removes and returns the path's record, if it has one.
  std::optional<FileMeta> remove_file(const std::filesystem::path& path);

  // Sets last_full_index to now.
  void mark_full_index();

  // Compares what is saved.
  friend bool operator==(const FileMetaStore& a, const FileMetaStore& b) {
    return a.files == b.files && a.model_name == b.model_name && a.dimensions == b.dimensions &&
           a.last_full_index == b.last_full_index && a.version == b.version;
  }
};

// The key under which `path` is recorded.
[[nodiscard]] std::string file_meta_key(const std::filesystem::path& path);

// Reads `path` whole. Throws vexdig::Error with the system's text, such as "Is a directory
// (os error 21)".
[[nodiscard]] FileSnapshot read_file_snapshot(const std::filesystem::path& path);

// The facts of a file whose content cannot be read: its modification time and size, no
// hash. Recorded so, the file counts as unchanged until one of the two changes. Throws
// when even its status cannot be read.
[[nodiscard]] FileSnapshot unread_file_snapshot(const std::filesystem::path& path);

// SHA-256 of the whole content of `path`, as 64 lowercase hex digits.
[[nodiscard]] std::string file_content_hash(const std::filesystem::path& path);

// The modification time of `path` (symbolic links followed) in whole seconds since the
// epoch; a time before the epoch is an error.
[[nodiscard]] std::uint64_t file_mtime_secs(const std::filesystem::path& path);

}  // namespace vexdig
