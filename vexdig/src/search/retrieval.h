// Candidate retrieval of one search: nearest neighbours of the query vector, the same text
// through the project's full-text store, reciprocal-rank fusion, and the first fused
// entries as hits carrying their fused score.
//
//   std::vector<VectorHit> results = retrieve(store, store_dir, embedder.embed_query(text), options);
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "search/search_command.h"
#include "vectordb/vector_store.h"

namespace vexdig::search {

// Neighbours read for hybrid retrieval: the full-text store's own limit of hits.
inline constexpr std::size_t kHybridCandidates = 200;

// With `vector_only`, the first `max_results` neighbours with their vector scores. Else 200
// neighbours fused with up to 200 full-text hits of `options.query` under `rrf_k`; when the
// full-text store cannot be opened or searched, a yellow warning on standard error (and, for
// an index that is there, a line naming the error) and the neighbours alone. Gives the first
// `rerank_top` (with `rerank`) or `max_results` entries; chunks only the full-text search
// found are read from the store (distance 0) and left out when their record is gone. Throws
// vexdig::Error when the vector search fails.
[[nodiscard]] std::vector<vectordb::VectorHit> retrieve(const vectordb::VectorStore& store,
                                                        const std::filesystem::path& store_dir,
                                                        std::span<const float> query, const SearchOptions& options);

}  // namespace vexdig::search
