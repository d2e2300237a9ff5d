#include "search/retrieval.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/style.h"
#include "fts/fts_store.h"
#include "search/rrf_fusion.h"

namespace vexdig::search {
namespace {

using vectordb::VectorHit;

// The full-text hits of the query; nothing, after a warning, when the index cannot be opened
// or read. An index that is there but fails also says what is damaged, and is marked so that
// the next write builds it afresh.
std::optional<std::vector<TextHit>> text_hits(const std::filesystem::path& store_dir, std::string_view query) {
  try {
    std::vector<TextHit> hits;
    for (const fts::FtsHit& hit : fts::FtsStore::open(store_dir).search(query)) hits.emplace_back(hit.chunk_id, hit.score);
    return hits;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    fmt::print(stderr, "{}\n", yellow_text("⚠️  FTS index not found, using vector-only search"));
    if (fts::FtsStore::exists(store_dir)) {
      fts::FtsStore::mark_for_rebuild(store_dir);
      fmt::print(stderr, "   {}. The next update (vexdig search --sync, vexdig serve) rebuilds it.\n", error.what());
    }
    return std::nullopt;
  }
}

std::vector<FusedResult> fuse_candidates(const SearchOptions& options, const std::filesystem::path& store_dir,
                                         const std::vector<VectorHit>& vector_hits) {
  if (options.vector_only) return search::rank_vector_only(vector_hits);
  const std::optional<std::vector<TextHit>> text = text_hits(store_dir, options.query);
  if (!text) return search::rank_vector_only(vector_hits);
  return search::fuse_rrf(vector_hits, *text, options.rrf_k);
}

// The first fused entries as hits carrying their fused score; chunks only the full-text
// search found are read from the store, and skipped when their record is gone.
std::vector<VectorHit> assemble(const vectordb::VectorStore& store, const std::vector<VectorHit>& vector_hits,
                                const std::vector<FusedResult>& fused, std::size_t take) {
  std::unordered_map<std::uint32_t, const VectorHit*> by_id;
  for (const VectorHit& hit : vector_hits) by_id[hit.chunk_id] = &hit;
  std::vector<VectorHit> results;
  for (std::size_t i = 0; i < std::min(take, fused.size()); ++i) {
    const FusedResult& entry = fused[i];
    if (auto found = by_id.find(entry.chunk_id); found != by_id.end()) {
      results.push_back(*found->second);
      results.back().score = entry.rrf_score;
      continue;
    }
    try {
      bosquet::lmdb::Txn txn = store.begin_read();
      if (std::optional<vectordb::ChunkMetadata> record = store.get_chunk(txn, entry.chunk_id)) {
        results.push_back(VectorHit{
            .metadata = std::move(*record), .chunk_id = entry.chunk_id, .distance = 0, .score = entry.rrf_score});
      }
    } catch (const std::exception&) {  // NOLINT(bugprone-empty-catch): an unreadable record is left out
    }
  }
  return results;
}

}  // namespace

std::vector<VectorHit> retrieve(const vectordb::VectorStore& store, const std::filesystem::path& store_dir,
                                std::span<const float> query, const SearchOptions& options) {
  const std::vector<VectorHit> vector_hits =
      vectordb::search_answer(store, query, options.vector_only ? options.max_results : kHybridCandidates);
  const std::vector<FusedResult> fused = fuse_candidates(options, store_dir, vector_hits);
  return assemble(store, vector_hits, fused, options.rerank ? options.rerank_top : options.max_results);
}

}  // namespace vexdig::search
