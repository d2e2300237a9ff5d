#include "search/project_sync.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "cache/file_meta_store.h"
#include "chunker/document_chunker.h"
#include "chunker/semantic_chunker.h"
#include "common/style.h"
#include "embed/embedding_service.h"
#include "file/file_walker.h"
#include "file/utf8.h"
#include "index/index_metadata.h"
#include "store/consistency.h"
#include "store/pending_changes.h"
#include "store/store_lock.h"
#include "store/text_index_sync.h"
#include "vectordb/vector_store.h"

namespace vexdig::search {
namespace {

namespace fs = std::filesystem;

bool exists_now(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec)) && !ec;
}

class ProjectSync {
 public:
  ProjectSync(const fs::path& store_dir, ModelType model)
      : store_dir_(store_dir),
        root_(store_dir.parent_path()),
        model_(model),
        lock_(store::WriterLock::acquire(store_dir)),
        meta_(FileMetaStore::load_or_create(store_dir, model.short_name(), model.dimensions())),
        files_(FileWalker{.root = root_}.walk().files),
        embedder_(EmbeddingService::create(model)),
        store_(vectordb::VectorStore::open(store_dir, model.dimensions())) {}

  int run() {
    text_index_.emplace(store::TextIndexUpdate::begin(store_));
    const store::Repair repair = store::reconcile_store(store_, meta_, root_);
    repaired_ids_ = repair.deleted_ids;
    try {
      for (const std::string& path : repair.removed_files) count_deleted(path);
      for (const DiscoveredFile& file : files_) sync_file(file);
      remove_deleted();
    } catch (...) {
      if (!changes_.empty() || repair.changed() || text_index_->reconciles()) finish_after_failure();
      throw;
    }
    if (synced_ <= 0) {
      if (repair.changed()) meta_.save(store_dir_);
      text_index_->finish(store_, {repaired_ids_}, {});
      record_model();
      fmt::print("  ✅ Already up to date\n");
      lock_.finish();
      return synced_;
    }
    fmt::print("  🔨 Rebuilding index...\n");
    apply_changes();
    fmt::print("  ✅ {} file(s) synced\n", synced_);
    lock_.finish();
    return synced_;
  }

 private:
  void count_deleted(const std::string& path) {
    ++synced_;
    fmt::print("  🗑️  {} (deleted)\n", path);
  }

  void sync_file(const DiscoveredFile& file) {
    FileCheck check;
    try {
      check = meta_.check_file(file.path);
    } catch (const std::exception&) {
      if (!exists_now(file.path)) return;  // gone since the walk: the deleted pass handles its record
      // Its content cannot be read: whatever was indexed from it goes.
      const auto record = meta_.files.find(file_meta_key(file.path));
      if (record != meta_.files.end()) check.old_chunk_ids = record->second.chunk_ids;
      check.changed = true;
    }
    if (!check.changed) return;
    ++synced_;
    fmt::print("  📝 {}\n", file.path.string());
    changes_.removed_ids.insert(changes_.removed_ids.end(), check.old_chunk_ids.begin(), check.old_chunk_ids.end());

    FileSnapshot snapshot;
    try {
      snapshot = read_file_snapshot(file.path);
    } catch (const std::exception&) {
      record_unreadable(file.path);
      return;
    }
    if (!is_valid_utf8(snapshot.bytes)) {
      changes_.index_file(file.path, snapshot, {});
      return;
    }
    const fs::path label = chunker::label_path(root_, file.path);
    std::vector<chunker::Chunk> chunks = is_document_kind(file.language)
                                             ? chunker::DocumentChunker{}.chunk_file(label, snapshot.bytes)
                                             : chunker_.chunk_file(file.language, label, snapshot.bytes);
    chunker::set_stored_path(chunks, file.path);
    std::vector<EmbeddedChunk> embedded;
    if (!chunks.empty()) embedded = embedder_.embed_chunks(std::move(chunks));
    changes_.index_file(file.path, snapshot, std::move(embedded));
  }

  void record_unreadable(const fs::path& path) {
    try {
      changes_.index_file(path, unread_file_snapshot(path), {});
    } catch (const std::exception&) {
      changes_.forgotten.push_back(path);  // not even its status: checked afresh next time
    }
  }

  // Records of files that are gone or that the walk no longer lists (an ignore rule or the
  // walker's tests now leave them out) lose their chunks.
  void remove_deleted() {
    std::set<std::string> listed;
    for (const DiscoveredFile& file : files_) listed.insert(file_meta_key(file.path));
    for (const auto& [path, record] : meta_.files) {
      if (listed.contains(path) && exists_now(path)) continue;
      count_deleted(path);
      changes_.removed_ids.insert(changes_.removed_ids.end(), record.chunk_ids.begin(), record.chunk_ids.end());
      changes_.forgotten.emplace_back(path);
    }
  }

  void apply_changes() {
    const std::vector<std::uint32_t> ids = store_.update_chunks(changes_.removed_ids, std::move(changes_.added));
    store::record_changes(meta_, changes_, ids);
    meta_.save(store_dir_);
    text_index_->finish(store_, {repaired_ids_, changes_.removed_ids}, ids);
    changes_ = {};
    record_model();
  }

  // The store is whole once its chunks and records agree: metadata.json names its model
  // from now on, also when an index run that did not finish left none, or when the store
  // was rebuilt for another model than it names.
  void record_model() {
    std::optional<IndexMetadata> metadata;
    try {
      metadata = read_index_metadata(store_dir_);
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): unreadable, so written afresh
    }
    if (metadata && metadata->model_short_name == model_.short_name() && metadata->dimensions == model_.dimensions())
      return;
    write_index_metadata(store_dir_, {model_.dimensions(), format_rfc3339_utc(std::chrono::system_clock::now()),
                                      std::string(model_.name()), std::string(model_.short_name())});
  }

  // Keeps what the finished files gathered stored and recorded; the original error is what
  // the caller sees.
  void finish_after_failure() noexcept {
    try {
      apply_changes();
      lock_.finish();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one reported
    }
  }

  fs::path store_dir_;
  fs::path root_;
  ModelType model_;
  store::WriterLock lock_;
  FileMetaStore meta_;
  std::vector<DiscoveredFile> files_;
  EmbeddingService embedder_;
  chunker::SemanticChunker chunker_;
  vectordb::VectorStore store_;
  store::PendingChanges changes_;
  std::optional<store::TextIndexUpdate> text_index_;
  std::vector<std::uint32_t> repaired_ids_;  // chunks the consistency check deleted
  int synced_ = 0;
};

}  // namespace

int sync_project(const fs::path& store_dir, ModelType model) {
  fmt::print("{}\n", yellow_text("🔄 Syncing database..."));
  std::fflush(stdout);
  return ProjectSync(store_dir, model).run();
}

}  // namespace vexdig::search
