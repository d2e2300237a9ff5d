/*
 * Turns settled watcher results into updates of the vector store, the file records and the
 * full-text index. watch_loop drains results into one ChangeBatch, widens it when events were lost
 * and hands it to apply_batch, which sends each path to reindex_file or remove_file. Those two
 * only gather ids, chunks and records in a PendingChanges; apply_batch then commits them in a
 * fixed order: store, records, saved file, full-text index. Where store and file_meta are held
 * together, the store is taken first, and new code should keep that order.
 */
#include "watch/watch_loop.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cache/file_meta_store.h"
#include "common/error.h"
#include "chunker/chunk.h"
#include "file/file_walker.h"
#include "file/language.h"
#include "file/utf8.h"
#include "logging/log.h"
#include "store/consistency.h"
#include "store/store_lock.h"
#include "store/text_index_sync.h"
#include "watch/debounced_watcher.h"

namespace vexdig {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "vexdig::watch";
constexpr std::array<std::string_view, 6> kIgnoredNames = {".git",   ".vexdig.db", "node_modules",
                                                            "target", ".venv",      "__pycache__"};
constexpr std::array<std::string_view, 2> kIgnoredSuffixes = {".lock", ".pyc"};

Error watcher_create_error(const std::exception& error) {
  return Error(fmt::format("Failed to create file watcher: {}", error.what()));
}

Error watch_dir_error(const std::exception& error) {
  return Error(fmt::format("Failed to watch directory: {}", error.what()));
}

// stat follows links, so a link whose target is gone counts as not existing.
bool exists_now(const fs::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// lstat does not follow links, so a link to a folder is not taken for a folder here.
bool is_folder_now(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The walker of the project's index, whose rules decide which files belong to it.
FileWalker project_walker(const ServerState& state) {
  return FileWalker{.root = state.root, .respect_gitignore = true, .include_hidden = false};
}

bool is_change(EventKind kind) {
  return kind == EventKind::Create || kind == EventKind::Modify || kind == EventKind::Remove;
}

void add_path(ChangeBatch& batch, const fs::path& path) {
  // The set decides whether the path is new, and the vector keeps the order of first mention.
  if (batch.seen.insert(path).second) batch.paths.push_back(path);
}

// Gives up the file's old chunks and its record.
void forget_file(const fs::path& path, std::span<const std::uint32_t> old_ids, store::PendingChanges& changes) {
  changes.removed_ids.insert(changes.removed_ids.end(), old_ids.begin(), old_ids.end());
  changes.forgotten.push_back(path);
}

// When another process committed to the store since this server's last batch, file_meta.json
// and the store may have moved on: read both again and bring them in line. Gives the ids of
// the chunks that deletes.
std::vector<std::uint32_t> catch_up_with_other_writers(ServerState& state) {
  // An unchanged commit means nobody else wrote, and the reload is skipped. The caller must
  // already hold the writer lock, or another process could commit between this test and the work
  // below.
  if (state.store.read()->last_commit() == state.seen_commit) return {};
  auto store = state.store.write();
  auto file_meta = state.file_meta.write();
  *file_meta = FileMetaStore::load_or_create(state.db_path, file_meta->model_name, file_meta->dimensions);
  store->refresh();
  // The deleted ids go back to the caller because the full-text index still has to drop them.
  std::vector<std::uint32_t> deleted = store::reconcile_store(*store, *file_meta, state.root).deleted_ids;
  state.description.set(describe(*store, *file_meta));
  return deleted;
}

// The records of `path`, or when it has none, those of the files below it as a folder.
std::vector<std::pair<std::string, FileMeta>> records_at_or_below(const FileMetaStore& file_meta,
                                                                  const fs::path& path) {
  const std::string key = file_meta_key(path);
  if (const auto own = file_meta.files.find(key); own != file_meta.files.end()) return {*own};
  std::vector<std::pair<std::string, FileMeta>> below;
  // The slash keeps neighbours out: for "src" the scan finds "src/a.rs" but not "src2/b.rs". It
  // relies on the keys being sorted, so that those sharing the prefix stand together.
  const std::string prefix = key + "/";
  for (auto it = file_meta.files.lower_bound(prefix); it != file_meta.files.end() && it->first.starts_with(prefix);
       ++it) {
    below.push_back(*it);
  }
  return below;
}

// The paths of the batch that concern the project: files the walker lists, and paths with
// records at or below them that are gone or no longer listed. A folder that exists is left
// to the events of its files.
std::vector<fs::path> project_paths(ServerState& state, const ChangeBatch& batch) {
  const FileWalker walker = project_walker(state);
  const auto file_meta = state.file_meta.read();
  std::vector<fs::path> paths;
  for (const fs::path& path : batch.paths) {
    if (is_folder_now(path)) continue;
    // A recorded path passes even when the walker no longer lists it, so that apply_batch can
    // remove its chunks.
    if (walker.lists(path) || !records_at_or_below(*file_meta, path).empty()) paths.push_back(path);
  }
  return paths;
}

}  // namespace

bool is_watched_path(const fs::path& root, const fs::path& path) {
  // Works on the text of the paths alone, so it also answers for files that are already deleted.
  const fs::path relative = path.lexically_relative(root);
  // The root itself gives "." and a path outside it begins with ".."; neither is watched.
  if (relative.empty() || relative == "." || *relative.begin() == "..") return false;
  for (const fs::path& component : relative) {
    for (const std::string_view name : kIgnoredNames) {
      if (component.native() == name) return false;
    }
  }
  const std::string last = relative.filename().native();
  // Only the last component is tested for a leading dot: ".env" is refused here, while
  // ".github/ci.yml" passes and is left to the walker.
  if (last.starts_with('.')) return false;
  for (const std::string_view suffix : kIgnoredSuffixes) {
    if (last.ends_with(suffix)) return false;
  }
  return true;
}

void collect_changes(const fs::path& root, const DebouncedResult& result, ChangeBatch& batch) {
  if (const auto* errors = std::get_if<std::vector<WatchError>>(&result)) {
    for (const WatchError& error : *errors) {
      logging::warn(kLogTarget, "File watch error: {}", debug_string(error));
      // Other errors name folders that could not be watched and leave the batch as it is; only
      // lost events call for checking every file.
      if (error.kind == WatchErrorKind::QueueOverflow) batch.rescan = true;
    }
    return;
  }
  for (const WatchEvent& event : std::get<std::vector<WatchEvent>>(result)) {
    if (!is_change(event.kind)) continue;
    for (const fs::path& path : event.paths) {
      if (is_watched_path(root, path)) add_path(batch, path);
    }
  }
}

void add_rescan_paths(ServerState& state, ChangeBatch& batch) {
  const WalkResult walk = FileWalker{.root = state.root, .respect_gitignore = true, .include_hidden = false}.walk();
  for (const DiscoveredFile& file : walk.files) {
    if (is_watched_path(state.root, file.path)) add_path(batch, file.path);
  }
  const auto file_meta = state.file_meta.read();
  // The walk finds only files that exist, so deleted ones enter the batch through their records.
  // Files found both ways are added once.
  for (const auto& [key, record] : file_meta->files) add_path(batch, key);
}

void add_stale_paths(ServerState& state, ChangeBatch& batch) {
  // Candidates go into a batch of their own, so that the caller's batch receives just the stale
  // ones.
  ChangeBatch all;
  add_rescan_paths(state, all);
  const auto file_meta = state.file_meta.read();
  for (const fs::path& path : all.paths) {
    // Starts as true so that a check that throws leaves the path in the batch.
    bool stale = true;
    try {
      stale = !exists_now(path) || file_meta->check_file(path).changed;
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): unreadable now, so checked by the batch
    }
    if (stale) add_path(batch, path);
  }
}

void reindex_file(ServerState& state, const fs::path& path, store::PendingChanges& changes) {
  // An event alone does not cause work: a file whose record still matches returns here without
  // being embedded again.
  const FileCheck check = state.file_meta.read()->check_file(path);
  if (!check.changed) return;
  fmt::print(stdout, "  📝 Re-indexing: {}\n", path.string());

  FileSnapshot snapshot;
  std::vector<EmbeddedChunk> embedded;
  try {
    snapshot = read_file_snapshot(path);
  } catch (...) {
    forget_file(path, check.old_chunk_ids, changes);
    throw;
  }
  // From here on the old chunks are given up whatever happens next, so the failure paths below
  // must not add these ids again.
  changes.removed_ids.insert(changes.removed_ids.end(), check.old_chunk_ids.begin(), check.old_chunk_ids.end());
  if (!is_valid_utf8(snapshot.bytes)) {
    // Recorded without chunks: not tried again until it changes.
    changes.index_file(path, snapshot, {});
    throw Error("stream did not contain valid UTF-8");
  }
  try {
    std::vector<chunker::Chunk> chunks = state.chunker.lock()->chunk_file(
        language_from_path(path), chunker::label_path(state.root, path), snapshot.bytes);
    chunker::set_stored_path(chunks, path);
    // A file that yields no chunks skips the embedding service but is still recorded below, with
    // an empty list.
    if (!chunks.empty()) embedded = state.embedding_service.lock()->embed_chunks(std::move(chunks));
    // Checked per file, so that embeddings of the wrong size fail this file before they can reach
    // the store update shared by the batch.
    state.store.read()->check_dimensions(embedded);
  } catch (...) {
    // Only the record is dropped here: forget_file would add the old chunk ids a second time.
    changes.forgotten.push_back(path);
    throw;
  }
  changes.index_file(path, snapshot, std::move(embedded));
}

void remove_file(ServerState& state, const fs::path& path, store::PendingChanges& changes) {
  // The records are copies, so file_meta need not stay held while the loop runs. A folder that is
  // gone yields one entry for each recorded file below it.
  for (const auto& [key, record] : records_at_or_below(*state.file_meta.read(), path)) {
    if (!record.chunk_ids.empty()) {
      fmt::print(stdout, "  🗑️  Removing: {} ({} chunks)\n", key, record.chunk_ids.size());
    }
    forget_file(key, record.chunk_ids, changes);
  }
}

void apply_batch(ServerState& state, const ChangeBatch& batch) {
  // Filtering comes before the writer lock, so a batch of irrelevant paths neither waits for
  // another process nor prints anything.
  const std::vector<fs::path> paths = project_paths(state, batch);
  if (paths.empty()) return;
  store::WriterLock writer = store::WriterLock::acquire(state.db_path);
  // Start-up checked every file; damage found since comes as a search's rebuild mark.
  store::TextIndexUpdate text_index = store::TextIndexUpdate::begin(*state.store.read(), store::IndexCheck::Light);
  const std::vector<std::uint32_t> repaired_ids = catch_up_with_other_writers(state);
  fmt::print(stdout, "\n📁 {} file change(s) detected\n", paths.size());
  const FileWalker walker = project_walker(state);
  store::PendingChanges changes;
  for (const fs::path& path : paths) {
    const bool exists = exists_now(path);
    try {
      // A file that exists but is no longer listed, for instance after a new gitignore rule, takes
      // the removal branch.
      if (exists && walker.lists(path)) {
        reindex_file(state, path, changes);
      } else {
        remove_file(state, path, changes);
      }
    } catch (const std::exception& e) {
      // The error ends here so that the remaining paths are still handled; what the failed file
      // had already added to the pending changes is kept and applied.
      fmt::print(stderr, "  ❌ Error processing {}{}: {}\n", exists ? "" : "deletion ", path.string(), e.what());
    }
  }
  std::vector<std::uint32_t> ids;
  {
    auto store = state.store.write();
    // A batch that changes records only, such as an empty file seen for the first time, skips the
    // update unless the index has yet to be built.
    if (!changes.removed_ids.empty() || !changes.added.empty() || !store->index_built()) {
      fmt::print(stdout, "  🔨 Rebuilding index...\n");
      // The added chunks are moved away, but removed_ids must stay intact for the full-text update
      // below. The returned ids are what the records and that update refer to.
      ids = store->update_chunks(changes.removed_ids, std::move(changes.added));
      state.description.set(describe(*store, *state.file_meta.read()));
      fmt::print(stdout, "  ✅ Index updated\n");
    }
    store::record_changes(*state.file_meta.write(), changes, ids);
    state.file_meta.read()->save(state.db_path);
    // Remembering this commit keeps the next batch from taking our own write for another
    // process's.
    state.seen_commit = store->last_commit();
  }
  // Searches go on answering from the vector store while the full-text index commits.
  text_index.finish(*state.store.read(), {repaired_ids, changes.removed_ids}, ids);
  writer.finish();
}

void watch_loop(std::stop_token stop, fs::path root, std::shared_ptr<ServerState> state) {
  try {
    // The optional lets construction fail inside its own try block, with its own message, while
    // the watcher lives on for the loop.
    std::optional<DebouncedWatcher> watcher;
    try {
      watcher.emplace();
    } catch (const std::exception& e) {
      throw watcher_create_error(e);
    }
    try {
      watcher->watch(root);
    } catch (const std::exception& e) {
      throw watch_dir_error(e);
    }
    while (!stop.stop_requested()) {
      ChangeBatch batch;
      // The one-second limit bounds the wait, so a stop request is noticed even when no events
      // arrive.
      if (std::optional<DebouncedResult> first = watcher->results().receive_for(std::chrono::seconds(1))) {
        collect_changes(root, *first, batch);
        // Results that piled up during the last batch are merged, so a file changed several times
        // is processed once.
        while (std::optional<DebouncedResult> more = watcher->results().try_receive()) {
          collect_changes(root, *more, batch);
        }
      }
      if (batch.rescan) {
        fmt::print(stdout, "\n⚠️  Some file events were lost; checking every file\n");
        add_rescan_paths(*state, batch);
      }
      if (!batch.paths.empty()) apply_batch(*state, batch);
    }
  } catch (const std::exception& e) {
    // Failures of single files are handled in apply_batch; what arrives here, such as a failed
    // store update or save, ends the watching.
    fmt::print(stderr, "File watcher error: {}\n", e.what());
  }
}

}  // namespace vexdig
