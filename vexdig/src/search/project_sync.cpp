#include "search/project_sync.h"

#include <fmt/format.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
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
#include "vectordb/vector_store.h"

namespace vexdig::search {
namespace {

bool exists_now(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec)) && !ec;
}

// The whole file, or nothing when its bytes cannot be read.
std::optional<std::string> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

class ProjectSync {
 public:
  ProjectSync(const std::filesystem::path& store_dir, ModelType model)
      : store_dir_(store_dir),
        meta_(FileMetaStore::load_or_create(store_dir, model.short_name(), model.dimensions())),
        files_(FileWalker{.root = store_dir.parent_path()}.walk().files),
        embedder_(EmbeddingService::create(model)),
        store_(vectordb::VectorStore::open(store_dir, model.dimensions())) {}

  int run() {
    try {
      for (const DiscoveredFile& file : files_) sync_file(file);
      remove_deleted();
    } catch (...) {
      if (synced_ > 0) finish_after_failure();
      throw;
    }
    if (synced_ <= 0) {
      fmt::print("  ✅ Already up to date\n");
      return synced_;
    }
    fmt::print("  🔨 Rebuilding index...\n");
    store_.build_index();
    meta_.save(store_dir_);
    fmt::print("  ✅ {} file(s) synced\n", synced_);
    return synced_;
  }

 private:
  void sync_file(const DiscoveredFile& file) {
    FileCheck check;
    try {
      check = meta_.check_file(file.path);
    } catch (const std::exception&) {
      if (!exists_now(file.path)) return;  // gone since the walk: the deleted pass handles its record
      if (read_bytes(file.path)) throw;
      // Unreadable: its old chunks go, and without a record it is checked afresh next time.
      auto record = meta_.files.find(file_meta_key(file.path));
      if (record != meta_.files.end()) check.old_chunk_ids = record->second.chunk_ids;
      check.changed = true;
    }
    if (!check.changed) return;
    ++synced_;
    fmt::print("  📝 {}\n", file.path.string());
    if (!check.old_chunk_ids.empty()) store_.delete_chunks(check.old_chunk_ids);

    std::optional<std::string> bytes = read_bytes(file.path);
    if (!bytes) {
      meta_.remove_file(file.path);
      return;
    }
    if (!is_valid_utf8(*bytes)) {
      meta_.update_file(file.path, {});
      return;
    }
    std::vector<chunker::Chunk> chunks = is_document_kind(file.language)
                                             ? chunker::DocumentChunker{}.chunk_file(file.path, *bytes)
                                             : chunker_.chunk_file(file.language, file.path, *bytes);
    std::vector<std::uint32_t> ids;
    if (!chunks.empty()) ids = store_.insert_chunks(embedder_.embed_chunks(std::move(chunks)));
    try {
      meta_.update_file(file.path, ids);
    } catch (...) {
      store_.delete_chunks(ids);  // no record would name them
      meta_.remove_file(file.path);
      throw;
    }
  }

  void remove_deleted() {
    std::vector<std::string> gone;
    for (const auto& [path, record] : meta_.files) {
      if (!exists_now(path)) gone.push_back(path);
    }
    for (const std::string& path : gone) {
      ++synced_;
      fmt::print("  🗑️  {} (deleted)\n", path);
      const FileMeta& record = meta_.files.at(path);
      if (!record.chunk_ids.empty()) store_.delete_chunks(record.chunk_ids);
      meta_.remove_file(path);
    }
  }

  // Keeps what the finished files committed searchable and recorded; the original error
  // is what the caller sees.
  void finish_after_failure() noexcept {
    try {
      store_.build_index();
      meta_.save(store_dir_);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first failure is the one reported
    }
  }

  std::filesystem::path store_dir_;
  FileMetaStore meta_;
  std::vector<DiscoveredFile> files_;
  EmbeddingService embedder_;
  chunker::SemanticChunker chunker_;
  vectordb::VectorStore store_;
  int synced_ = 0;
};

}  // namespace

int sync_project(const std::filesystem::path& store_dir, ModelType model) {
  fmt::print("{}\n", yellow_text("🔄 Syncing database..."));
  return ProjectSync(store_dir, model).run();
}

}  // namespace vexdig::search
