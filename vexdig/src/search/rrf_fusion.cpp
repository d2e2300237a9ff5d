/*
 * Merges two ranked candidate lists into one ordered by fused score, or carries the vector list
 * over in its own order as the same entry type, so the caller treats both outcomes alike. Ranks
 * are read from list positions, so the inputs must arrive best first.
 */
#include "search/rrf_fusion.h"

#include <algorithm>
#include <unordered_map>

namespace vexdig::search {

std::vector<FusedResult> fuse_rrf(std::span<const vectordb::VectorHit> vector_hits, std::span<const TextHit> fts_hits,
                                  float k) {
  std::vector<FusedResult> fused;
  std::unordered_map<std::uint32_t, std::size_t> slot_of;
  slot_of.reserve(vector_hits.size() + fts_hits.size());
  // Finds or appends the chunk's entry. The map holds indexes, not pointers, because push_back may
  // move the entries; for the same reason a returned reference is good only until the next call.
  auto entry = [&](std::uint32_t chunk_id) -> FusedResult& {
    auto [at, inserted] = slot_of.try_emplace(chunk_id, fused.size());
    if (inserted) fused.push_back(FusedResult{.chunk_id = chunk_id});
    return fused[at->second];
  };
  // With k = 20 the first position gives 1/21, about 0.048, so a chunk that is first in both lists
  // reaches 2/21, about 0.095.
  auto term = [k](std::size_t position) { return 1.0f / ((k + static_cast<float>(position)) + 1.0f); };

  for (std::size_t r = 0; r < vector_hits.size(); ++r) {
    FusedResult& result = entry(vector_hits[r].chunk_id);
    result.rrf_score += term(r);
    result.vector_rank = r + 1;
    result.vector_score = vector_hits[r].score;
  }
  for (std::size_t r = 0; r < fts_hits.size(); ++r) {
    FusedResult& result = entry(fts_hits[r].first);
    result.rrf_score += term(r);
    result.fts_rank = r + 1;
    result.fts_score = fts_hits[r].second;
  }
  // Strictly greater first: NaN is never greater, so it neither moves nor breaks the sort.
  std::stable_sort(fused.begin(), fused.end(),
                   [](const FusedResult& a, const FusedResult& b) { return a.rrf_score > b.rrf_score; });
  return fused;
}

std::vector<FusedResult> rank_vector_only(std::span<const vectordb::VectorHit> vector_hits) {
  std::vector<FusedResult> ranked;
  ranked.reserve(vector_hits.size());
  for (std::size_t r = 0; r < vector_hits.size(); ++r) {
    const vectordb::VectorHit& hit = vector_hits[r];
    ranked.push_back(
        FusedResult{.chunk_id = hit.chunk_id, .vector_rank = r + 1, .vector_score = hit.score, .rrf_score = hit.score});
  }
  return ranked;
}

}  // namespace vexdig::search
