// What the HTTP handlers and the watcher of `vexdig serve` share, for the life of the server.
//
// Lock order: whenever the store's lock and the file-metadata lock are held together, the
// store's is taken first. The embedding service and the chunker are used by one caller at a
// time; a search waits while the watcher embeds a file. /health and /status take neither
// lock: they read the counts of the store's last commit and the published description, so
// that they answer at once while a batch writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "cache/file_meta_store.h"
#include "chunker/semantic_chunker.h"
#include "embed/embedding_service.h"
#include "server/fair_rw_lock.h"
#include "vectordb/vector_store.h"

namespace vexdig {

// What /status tells besides the counts: whether the store value has a built index, and the
// model of the records.
struct StoreDescription {
  bool indexed = false;
  std::string model;
  std::uint64_t dimensions = 0;
};

[[nodiscard]] inline StoreDescription describe(const vectordb::VectorStore& store, const FileMetaStore& file_meta) {
  return {store.index_built(), file_meta.model_name, file_meta.dimensions};
}

struct ServerState {
  ServerState(std::filesystem::path root, std::filesystem::path db_path, vectordb::VectorStore store,
              EmbeddingService embedding_service, FileMetaStore file_meta)
      : root(std::move(root)),
        db_path(std::move(db_path)),
        store(std::move(store)),
        embedding_service(std::move(embedding_service)),
        file_meta(std::move(file_meta)),
        counts(this->store.read()->committed_counts()),
        description(describe(*this->store.read(), *this->file_meta.read())) {}

  const std::filesystem::path root;     // canonical, absolute
  const std::filesystem::path db_path;  // root / ".vexdig.db"
  RwProtected<vectordb::VectorStore> store;
  MutexProtected<EmbeddingService> embedding_service;
  MutexProtected<chunker::SemanticChunker> chunker;
  RwProtected<FileMetaStore> file_meta;
  const vectordb::CommittedCounts counts;
  // Set by every change of the store value or of the records, before their locks are let go.
  Published<StoreDescription> description;
  // The store's last commit when the watcher last wrote it; another commit since means that
  // another process wrote the store. Used by the watcher only.
  std::uint64_t seen_commit = 0;
};

}  // namespace vexdig
