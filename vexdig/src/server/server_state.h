// What the HTTP handlers and the watcher of `vexdig serve` share, for the life of the server.
//
// Lock order: whenever the store's lock and the file-metadata lock are held together, the
// store's is taken first. The embedding service and the chunker are used by one caller at a
// time; a search waits while the watcher embeds a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>

#include "cache/file_meta_store.h"
#include "chunker/semantic_chunker.h"
#include "embed/embedding_service.h"
#include "server/fair_rw_lock.h"
#include "vectordb/vector_store.h"

namespace vexdig {

struct ServerState {
  ServerState(std::filesystem::path root, std::filesystem::path db_path, vectordb::VectorStore store,
              EmbeddingService embedding_service, FileMetaStore file_meta)
      : root(std::move(root)),
        db_path(std::move(db_path)),
        store(std::move(store)),
        embedding_service(std::move(embedding_service)),
        file_meta(std::move(file_meta)) {}

  const std::filesystem::path root;     // canonical, absolute
  const std::filesystem::path db_path;  // root / ".vexdig.db"
  RwProtected<vectordb::VectorStore> store;
  MutexProtected<EmbeddingService> embedding_service;
  MutexProtected<chunker::SemanticChunker> chunker;
  RwProtected<FileMetaStore> file_meta;
  // The store's last commit when the watcher last wrote it; another commit since means that
  // another process wrote the store. Used by the watcher only.
  std::uint64_t seen_commit = 0;
};

}  // namespace vexdig
